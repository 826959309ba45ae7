// Table-driven runs of varlokc: programs that compile, with their listing
// and (where it shows the point) their object file, and programs that stop
// with a compile error. Every failing compile must print its listing so far
// and exactly one error line, exit with status 1 and leave the old object
// file byte-identical, with no temporary file left behind.
//
// The limit cases come in pairs: the largest input that compiles and the
// smallest that does not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/bounds.h"
#include "tests/compiler/varlokc_runner.h"
#include "tests/selfhost/selfhost_runner.h"

namespace varlok::compiler_tests {
namespace {

// --- Generated sources at the limits ----------------------------------------

// The symbol index of the k-th name a source brings (from 0): the built-in
// names come first.
std::string symbol(int k) { return std::to_string(kBuiltinCount + k); }
// Names a source can bring before the symbol table is full.
constexpr int kSourceNames = kMaxSymbols - kBuiltinCount;

std::string repeat(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

// An enum that brings `count` new names, one per line from line 2 on, and a
// closing ")" on the line after them.
std::string enum_of_names(int count) {
  std::string source = "(enum 0\n";
  for (int i = 1; i <= count; ++i) source += "n" + std::to_string(i) + "\n";
  return source + ")\n";
}

// A definition with `params` parameters and `locals` locals whose body is the
// last local; the last local stands alone on line 2.
std::string def_with_slots(int params, int locals) {
  std::string source = "(def f (";
  for (int i = 1; i <= params; ++i) source += " p" + std::to_string(i);
  source += ") (";
  for (int i = 1; i < locals; ++i) source += " l" + std::to_string(i);
  std::string last = "l" + std::to_string(locals);
  return source + "\n" + last + ") " + last + ")\n";
}

// main's body is a `do` of 126 strings of 78 bytes (79 data words each, 9954
// in all) and a last string of `last_bytes`, one string per line from line 2.
std::string def_with_strings(int last_bytes) {
  std::string source = "(def main () () (do\n";
  for (int i = 0; i < 126; ++i) source += "\"" + repeat('x', 78) + "\"\n";
  return source + "\"" + repeat('y', last_bytes) + "\"))\n";
}

std::string listing_of_strings() {
  std::string listing = "main\n(fun.0.0 (do ";
  for (int i = 0; i < 126; ++i) listing += "str." + std::to_string(79 * i) + " ";
  return listing + "str.9954 ))\n";
}

// (def main () () 0) padded with newlines to `bytes` bytes.
std::string padded_source(int bytes) {
  std::string source = "(def main () () 0)\n";
  return source + repeat('\n', bytes - static_cast<int>(source.size()));
}

// The object file of (def main () () 0) when main is symbol `index`.
std::string object_of_main_0(int index) {
  return "6 6\n2 1 16 0 0\n4 0 0 2 0\n6 1 19 0 4\n0\n\n1\n" + std::to_string(index) +
         " main 3 6 0 0\n";
}

// --- Programs that compile ---------------------------------------------------

// How much of the object file a case states.
enum class Object { Whole, Part, Unstated };

struct Compiles {
  const char* name;
  std::string source;
  std::string listing;
  std::string object = "";  // the expected a.obj, or a part of it
  Object check = Object::Unstated;
};

std::vector<Compiles> compiling_cases() {
  const std::string name31 = repeat('q', 31);
  return {
      {"MinusAloneIsZeroAsArgument", "(def main () () (- - 1))",
       "main\n(fun.0.0 (- lit.0 lit.1 ))\n"},
      {"NegativeLiteralKeepsLow24Bits", "(def main () () -1)", "main\n(fun.0.0 (lit.16777215 ))\n",
       "\n2 1 16 16777215 0\n", Object::Part},
      {"NumbersWrapModulo2To32",
       "(def main () () (+ 4294967297 18446744073709551617 -4294967295 2147483653 16777216))",
       "main\n(fun.0.0 (+ lit.1 lit.1 lit.1 lit.5 lit.0 ))\n"},
      {"EnumFromNegativeStart", "(enum -3 p q r)\n(def main () () (do p q r))",
       "main\n(fun.0.0 (do lit.16777213 lit.16777214 lit.16777215 ))\n"},
      {"EnumWithoutNamesAndMinusStart", "(enum 5)\n(enum - z)\n(def main () () z)",
       "main\n(fun.0.0 (lit.0 ))\n"},
      // main as a constant: its full 32-bit value is the entry word.
      {"EnumValuesWrapAt32Bits", "(enum 2147483647 x main)", "", "-2147483648 0\n0\n\n0\n",
       Object::Whole},
      {"EnumStartWrapsModulo2To32", "(enum 18446744073709551619 main)", "", "3 0\n0\n\n0\n",
       Object::Whole},
      {"MainAsGlobalGivesItsDataIndex", "(let x main)", "x\nmain\n",
       "1 0\n2\n0 \n0 \n2\n" + symbol(0) + " x 8 0 0 0\n" + symbol(1) + " main 8 1 0 0\n",
       Object::Whole},
      // Neither If nor Main is a name the compiler knows: the entry stays 0.
      {"NamesDifferByCase", "(def Main () () (If 1))", "Main\n(fun.0.0 (lit.1 ))\n",
       "0 8\n2 1 16 1 0\n4 0 0 0 2\n6 0 0 4 0\n8 1 19 0 6\n0\n\n1\n" + symbol(0) +
           " Main 3 8 0 0\n",
       Object::Whole},
      {"KeywordIsAnOrdinaryNameElsewhere", "(let def)\n(def main () () def)",
       "def\nmain\n(fun.0.0 (ld.0 ))\n",
       "6 6\n2 1 25 0 0\n4 0 0 2 0\n6 1 19 0 4\n1\n0 \n\n2\n" + symbol(0) + " def 8 0 0 0\n" +
           symbol(1) + " main 3 6 0 0\n",
       Object::Whole},
      {"CommentOnLastLineWithoutNewline", "(def main () () 0) ; the end",
       "main\n(fun.0.0 (lit.0 ))\n", object_of_main_0(kBuiltinCount), Object::Whole},
      // The built-ins, the constants and main fill all entries.
      {"SymbolTableFullWithMain", enum_of_names(kSourceNames - 1) + "(def main () () 0)\n",
       "main\n(fun.0.0 (lit.0 ))\n", object_of_main_0(kMaxSymbols - 1), Object::Whole},
      {"LongestSource", padded_source(49998), "main\n(fun.0.0 (lit.0 ))\n",
       object_of_main_0(kBuiltinCount), Object::Whole},
      {"LongestToken", "(def main () () \"" + repeat('x', 78) + "\")", "main\n(fun.0.0 (str.0 ))\n",
       "\n79\n120 \n", Object::Part},
      {"LongestName", "(let " + name31 + ")", name31 + "\n",
       "0 0\n1\n0 \n\n1\n" + symbol(0) + " " + name31 + " 8 0 0 0\n", Object::Whole},
      {"MostSlots", def_with_slots(127, 127), "f\n(fun.127.254 (get.254 ))\n",
       "0 6\n2 1 14 1 0\n4 0 0 2 0\n6 1 19 32766 4\n0\n\n1\n" + symbol(0) + " f 3 6 127 254\n",
       Object::Whole},
      {"FullDataArea", def_with_strings(45), listing_of_strings(), "\n10000\n", Object::Part},
      // The number after sys takes a sign like any number, wraps to 32 bits
      // and keeps its low 24; the digits end at the first other byte.
      {"SysNumberSigns",
       "(def main () () (do (sys +1 42) (sys -1 0) (sys +0 1) (sys - 2) (sys + 3) (sys +-4 5)"
       " (sys -+6 6) (sys +4294967297 7) (sys +16777217 8) (sys +2x 9)))",
       "main\n(fun.0.0 (do (sys.1 lit.42 )(sys.16777215 lit.0 )(sys.0 lit.1 )(sys.0 lit.2 )"
       "(sys.0 lit.3 )(sys.0 lit.5 )(sys.0 lit.6 )(sys.1 lit.7 )(sys.1 lit.8 )(sys.2 lit.9 )))\n"},
      {"SysNumberSignsOutsideAListHead", "(def main () () (do sys +5 sys -5 (sys +1 sys +2)))",
       "main\n(fun.0.0 (do sys.5 sys.16777211 (sys.1 sys.2 )))\n"},
  };
}

// Test names carry the case name; the parameter prints as that name too.
void PrintTo(const Compiles& c, std::ostream* os) { *os << c.name; }

class CompilesCase : public ::testing::TestWithParam<Compiles> {};

TEST_P(CompilesCase, ListingAndObjectFile) {
  const Compiles& c = GetParam();
  CompileRun run = run_varlokc(c.source);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.listing, c.listing);
  ASSERT_TRUE(run.object.has_value());
  EXPECT_NE(*run.object, kOldObject) << "the old object file was not replaced";
  if (c.check == Object::Whole) {
    EXPECT_EQ(*run.object, c.object);
  } else if (c.check == Object::Part) {
    EXPECT_NE(run.object->find(c.object), std::string::npos) << *run.object;
  }
  EXPECT_TRUE(run.others.empty()) << "left behind: " << run.others.front();
}

INSTANTIATE_TEST_SUITE_P(Compiler, CompilesCase, ::testing::ValuesIn(compiling_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Programs that stop with a compile error ---------------------------------

struct Fails {
  const char* name;
  std::string source;
  std::string output;  // the listing so far and the error line
};

std::vector<Fails> failing_cases() {
  return {
      {"FormWithoutParenthesis", "def", "error: expect ( at line 1\n"},
      {"ExtraTokensAfterBody", "(def f () () 1 2 3)",
       "f\n(fun.0.0 (lit.1 ))\nerror: expect ( at line 1\n"},
      {"UnknownKeyword", "(foo a)", "error: unknown keyword at line 1\n"},
      {"KeywordsAreCaseSensitive", "\n(Def f () () 1)", "error: unknown keyword at line 2\n"},
      {"LetTwice", "(let a)\n(let a)", "a\nerror: redefine global var at line 2\n"},
      {"LetOfAnEarlierParameter", "(def f (x) () x)\n(let x)",
       "f\n(fun.1.1 (get.1 ))\nerror: redefine global var at line 2\n"},
      {"LetUnclosedAtEndOfText", "(let a b", "a\nb\x7f\n\nerror: redefine global var at line 1\n"},
      {"EnumWithoutNumber", "(enum x)", "error: expect number at line 1\n"},
      {"EnumNameTwice", "(enum 1 p)\n(enum 2 p)", "error: redefine enum name at line 2\n"},
      {"UnclosedList", "(def main () ()\n  (+ 1 2\n",
       "error: unexpected end of source at line 3\n"},
      {"UnclosedParameterList", "(def f (a b", "error: unexpected end of source at line 1\n"},
      {"UnclosedLocalList", "(def f () (c\n", "error: unexpected end of source at line 2\n"},
      // The name that does not fit stands on line 1 + its number.
      {"SymbolTableOverflow", enum_of_names(kSourceNames + 1),
       "error: symtab overflow at line " + std::to_string(kSourceNames + 2) + "\n"},
      // The writer's own lookup of main is the one name too many.
      {"SymbolTableOverflowAtMain", enum_of_names(kSourceNames),
       "error: symtab overflow at line " + std::to_string(kSourceNames + 3) + "\n"},
      {"SourceTooLong", padded_source(49999), "error: source too long at line 1\n"},
      {"StringTokenTooLong", "(def main () ()\n\"" + repeat('x', 79) + "\")",
       "error: token too long at line 2\n"},
      {"NumberTokenTooLong", "(def main () () " + repeat('1', 80) + ")",
       "error: token too long at line 1\n"},
      {"NameTokenTooLong", "(let " + repeat('n', 80) + ")", "error: token too long at line 1\n"},
      {"NameTooLong", "(let " + repeat('q', 32) + ")", "error: name too long at line 1\n"},
      {"TooManyLocals", def_with_slots(127, 128), "error: too many locals at line 2\n"},
      {"DataAreaOverflow", def_with_strings(46), "error: out of memory at line 128\n"},
  };
}

void PrintTo(const Fails& c, std::ostream* os) { *os << c.name; }

class FailsCase : public ::testing::TestWithParam<Fails> {};

TEST_P(FailsCase, ErrorLineAndOldObjectKept) {
  const Fails& c = GetParam();
  CompileRun run = run_varlokc(c.source);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.listing, c.output);
  ASSERT_TRUE(run.object.has_value());
  EXPECT_EQ(*run.object, kOldObject);
  EXPECT_TRUE(run.others.empty()) << "left behind: " << run.others.front();
}

INSTANTIATE_TEST_SUITE_P(Compiler, FailsCase, ::testing::ValuesIn(failing_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- An object file that cannot be replaced ----------------------------------

TEST(ObjectFileReplacement, DirectoryInTheWayIsAWriteError) {
  CompileRun run = run_varlokc("(def main () () 1)\n", OldObject::Directory);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.listing, "main\n(fun.0.0 (lit.1 ))\nerror: cannot write a.obj\n");
  EXPECT_TRUE(run.object_is_empty_directory);
  EXPECT_TRUE(run.others.empty()) << "left behind: " << run.others.front();
}

// --- The same sources through the self-hosted compiler ------------------------

// Every row of both tables must give the same object file or error line with
// selfhost/compiler.vl on varlok (tests/selfhost).
TEST(SelfHost, AgreesOnEveryCase) {
  for (const Compiles& c : compiling_cases()) {
    SCOPED_TRACE(c.name);
    selfhost::expect_agreement(c.source);
  }
  for (const Fails& c : failing_cases()) {
    SCOPED_TRACE(c.name);
    selfhost::expect_agreement(c.source);
  }
}

}  // namespace
}  // namespace varlok::compiler_tests
