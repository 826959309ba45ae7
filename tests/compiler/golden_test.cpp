// Golden runs: each NAME.vl under golden/ is compiled by varlokc and its
// standard output must equal NAME.listing byte for byte. A compile that ends
// normally must replace the old object file with exactly NAME.obj; a case
// with a NAME.status file expects that exit status and an old object file
// left as it was.
//
// The expected files were worked out by hand from the language's rules for
// allocation order, slot numbering, resolution and the object file format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/output.h"
#include "common/tree_printer.h"
#include "tests/compiler/varlokc_runner.h"
#include "common/word.h"

namespace varlok::compiler_tests {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = GOLDEN_DIR;

std::vector<std::string> golden_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    if (entry.path().extension() == ".vl") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, ListingAndObjectFile) {
  const fs::path base = kGoldenDir / GetParam();
  auto sibling = [&](const char* extension) { return fs::path(base).replace_extension(extension); };
  int expected_status = 0;
  if (fs::exists(sibling(".status"))) expected_status = std::stoi(read_file(sibling(".status")));

  CompileRun run = run_varlokc(read_file(sibling(".vl")));
  EXPECT_EQ(run.listing, read_file(sibling(".listing")));
  EXPECT_EQ(run.status, expected_status);
  ASSERT_TRUE(run.object.has_value());
  if (expected_status == 0) {
    EXPECT_EQ(*run.object, read_file(sibling(".obj")));
  } else {
    EXPECT_FALSE(fs::exists(sibling(".obj"))) << "a failing case has no object file";
    EXPECT_EQ(*run.object, kOldObject);
  }
  EXPECT_TRUE(run.others.empty()) << "left behind: " << run.others.front();
}

INSTANTIATE_TEST_SUITE_P(Compiler, Golden, ::testing::ValuesIn(golden_names()),
                         [](const auto& info) { return info.param; });

// The golden object files themselves, read back as a tree: the pairs of h in
// def_forms.obj must print as h's tree after resolution, with every local
// access counted from the other end of its four-slot frame.
Word object_words[100000];
struct ObjectReader {
  static Word head(Word i) { return object_words[i]; }
  static Word tail(Word i) { return object_words[i + 1]; }
  [[noreturn]] static void too_large() { throw std::runtime_error("tree too large"); }
};

TEST(GoldenObject, ResolvedTreeOfH) {
  std::istringstream in(read_file((kGoldenDir / "def_forms.obj").string()));
  long entry = 0, last_pair = 0;
  ASSERT_TRUE(in >> entry >> last_pair);
  for (long i = 2; i <= last_pair; i += 2) {
    long index = 0, flag = 0, opcode = 0, operand = 0, tail = 0;
    ASSERT_TRUE(in >> index >> flag >> opcode >> operand >> tail);
    ASSERT_EQ(index, i);
    object_words[i] = encode_word(static_cast<int>(flag), static_cast<int>(opcode), operand);
    object_words[i + 1] = static_cast<Word>(tail);
  }
  std::string printed;
  capture_output(&printed);
  print_tree<ObjectReader>(42);  // h's definition pair
  capture_output(nullptr);
  EXPECT_EQ(printed, "(fun.2.4 (do (put.2 get.4 )(put.1 get.3 )(+ get.2 get.1 )))");
}

}  // namespace
}  // namespace varlok::compiler_tests
