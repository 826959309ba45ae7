// The self-hosted compiler against varlokc: every source file the repository
// holds for the tool chain, the bootstrap fixed point, and each difference
// that selfhost/README.md documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounds.h"
#include "tests/support/built_programs.h"
#include "tests/support/process.h"
#include "tests/support/scratch_directory.h"
#include "tests/selfhost/selfhost_runner.h"

namespace varlok::selfhost {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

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
  test_support::ScratchDirectory dir;
  test_support::write_file(dir.file("b.obj"), b);
  EXPECT_EQ(run_selfhost(dir.file("b.obj"), source), b);
}

TEST(Bootstrap, SourceFitsTheSourceLimit) {
  EXPECT_LE(read_file(SELFHOST_SOURCE).size(), 49998u);
}

// --- Capacity -------------------------------------------------------------------

std::string repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

struct Large {
  const char* name;
  std::string source;
};

// Sources at the edges of what 49998 bytes can hold; varlokc compiles each,
// and so must the self-host, beside its own code and data.
std::vector<Large> large_sources() {
  const int levels = 16657;
  std::string names;
  // With the built-ins and main, these fill the symbol table.
  const int fill = kMaxSymbols - kBuiltinCount - 1;
  for (int i = 0; i < fill; ++i) names += " n" + std::string(29 - std::to_string(i).size(), '0') + std::to_string(i) + "x";
  std::string many = "(enum 0";
  for (int i = 0; i < 980; ++i) many += " v" + std::to_string(i);
  many += ")\n(def main () () (do";
  for (int i = 0; many.size() < 49980; ++i) many += " v" + std::to_string(i * 7 % 980);
  return {
      // 66636 words of code, the most a source of 49998 bytes can make.
      {"DeepestNesting", "(def main () () (sys 1 " + repeat("(-", levels) + " 1" + repeat(")", levels) + "))"},
      {"DensestList", "(def main () () (do" + repeat(" 1", 24988) + "))"},
      // A full symbol table, all the source's names but main of 31 bytes.
      {"FullTableOfLongestNames", "(enum 0" + names + ")\n(def main () () 0)\n"},
      // 980 names, then as many lookups as the rest of the source holds.
      {"ManyNamesManyLookups", many + "))\n"},
  };
}

void PrintTo(const Large& c, std::ostream* os) { *os << c.name; }

class Capacity : public ::testing::TestWithParam<Large> {};

TEST_P(Capacity, FitsBesideTheCompiler) {
  const Large& c = GetParam();
  ASSERT_LE(c.source.size(), 49998u);
  Outcome o = compile_with_both(c.source);
  ASSERT_EQ(o.varlokc_status, 0) << o.expected;
  EXPECT_EQ(o.selfhost, o.expected);
  EXPECT_EQ(o.selfhost_errors, "");
}

INSTANTIATE_TEST_SUITE_P(SelfHost, Capacity, ::testing::ValuesIn(large_sources()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The documented differences ------------------------------------------------
//
// Each case states both outputs in full, so that neither rests on the
// runner's translation of error lines.

std::string varlokc_output(std::string_view source) {
  test_support::ScratchDirectory dir;
  return test_support::run_process(test_support::compiler_path(), {}, source, dir.path()).output;
}

std::string selfhost_output(std::string_view source) {
  return run_selfhost(selfhost_object_path(), source);
}

// The simulator prints the line number as " line N ".
TEST(Differences, ErrorLineEndsWithABlank) {
  EXPECT_EQ(varlokc_output("\n(foo a)"), "error: unknown keyword at line 2\n");
  EXPECT_EQ(selfhost_output("\n(foo a)"), "error: unknown keyword at line 2 \n");
}

// varlok stops at the token itself, with its own error line.
TEST(Differences, TokenOver79BytesStopsTheSimulator) {
  const std::string source = "(def main () ()\n(sys 1 " + std::string(80, '7') + "))";
  EXPECT_EQ(varlokc_output(source), "error: token too long at line 2\n");
  EXPECT_EQ(selfhost_output(source), "error: token too long\n");
}

// The self-host prints the object file, and no listing.
TEST(Differences, ObjectFileInsteadOfListing) {
  const char* source = "(def main () () (sys 1 42))";
  EXPECT_EQ(varlokc_output(source), "main\n(fun.0.0 (sys.1 lit.42 ))\n");
  EXPECT_EQ(selfhost_output(source),
            "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n0\n\n1\n" +
                std::to_string(kBuiltinCount) + " main 3 8 0 0\n");
}

// An error on an empty token (one that begins with a NUL byte) that the
// self-host has read past, looking for the end of the text, names the line of
// the next token that is not empty: here the 255th slot is the second NUL.
TEST(Differences, ErrorOnAnEmptyTokenReadAheadNamesALaterLine) {
  std::string source = "(def f (";
  for (int i = 1; i <= 253; ++i) source += "p" + std::to_string(i) + " ";
  source += std::string("\0 \0\nb) () 0)\n", 13);
  EXPECT_EQ(varlokc_output(source), "error: too many locals at line 1\n");
  EXPECT_EQ(selfhost_output(source), "error: too many locals at line 2 \n");
}

// --- Where the text ends ---------------------------------------------------------
//
// The self-host infers the end of the text from the tokens (see
// docs/selfhost.md); byte 127 and NUL bytes inside the text must not fool it.
TEST(EndOfText, Byte127AndNulInsideTheText) {
  const std::string cases[] = {
      // A token that ends with byte 127, then an empty token, inside a list.
      std::string("(def main () () (sys 1 a\x7f \0b))\n", 31),
      // The same in a parameter list, with lines between.
      std::string("(def f (a\x7f\n\0\n\0 b) () a)\n", 24),
      // A lone byte 127 inside a list, then the end of the text.
      "(def main () () (sys 1 \x7f 2",
      // An empty token that takes the end marker with it.
      std::string("(def ma(in \0", 12),
      // An unclosed string that runs to the end, inside a list.
      "(def main () () (sys 1 \"ab\x7f",
      // Closed lists with both bytes in names and strings.
      std::string("(def main () (x\x7f) (do (set x\x7f \"\x7f\") \0 x\x7f))\n(def g () () \0)\n", 58),
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source);
    expect_agreement(source);
  }
}

}  // namespace
}  // namespace varlok::selfhost
