// The self-hosted compiler against varlokc: every source file the repository
// holds for the tool chain, the bootstrap fixed point, and each difference
// that selfhost/README.md documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "selfhost_runner.h"

namespace varlok::selfhost {
namespace {

namespace fs = std::filesystem;
using reliability::read_file;

// --- Every source file of the repository's corpora ---------------------------

// Folders whose .vl files are sources for the compiler: the examples, the
// end-to-end programs, the golden compiler cases, the fuzz seeds and the
// fuzz regressions.
std::vector<std::string> corpus_files() {
  const fs::path root = SOURCE_ROOT;
  const char* folders[] = {"examples",           "tests/programs",        "tests/compiler/golden",
                           "fuzz/seeds/compiler", "fuzz/seeds/simulator", "fuzz/regressions"};
  std::vector<std::string> files;
  for (const char* folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().extension() == ".vl") files.push_back(fs::relative(entry.path(), root).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, SameObjectFileOrErrorLine) {
  expect_agreement(read_file((fs::path(SOURCE_ROOT) / GetParam()).string()));
}

std::string test_name(const std::string& path) {
  std::string name;
  for (char c : path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(SelfHost, Corpus, ::testing::ValuesIn(corpus_files()),
                         [](const auto& info) { return test_name(info.param); });

// --- The bootstrap fixed point -------------------------------------------------

// A = varlokc's object file of the compiler; B = the compiler run on A over
// its own source. B must be A, and B run over the source must give B again.
TEST(Bootstrap, CompilerCompilesItselfToTheSameObjectFile) {
  const std::string source = read_file(SELFHOST_SOURCE);
  const std::string a = selfhost_object();
  const std::string b = run_selfhost(selfhost_object_path(), source);
  ASSERT_EQ(b, a);
  reliability::ScratchDirectory dir;
  reliability::write_file(dir.file("b.obj"), b);
  EXPECT_EQ(run_selfhost(dir.file("b.obj"), source), b);
}

TEST(Bootstrap, SourceFitsTheSourceLimit) {
  EXPECT_LE(read_file(SELFHOST_SOURCE).size(), 49998u);
}

}  // namespace
}  // namespace varlok::selfhost
