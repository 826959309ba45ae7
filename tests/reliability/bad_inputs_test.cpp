// Bad inputs for both programs, each with the exact output it must give.
//
// Four tables: sources for varlokc (every failing compile must also leave an
// existing "a.obj" byte for byte as it was), programs that compile and then
// go wrong inside varlok, object files that varlok must refuse or run, and
// bad command lines and paths. Each row gives the whole standard output and
// the exit status; standard error must stay empty. Inputs too large for a
// table row (enormous object files, every truncation of a good file) and an
// "a.obj" that cannot be replaced are tests of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/unprivileged_scratch.h"
#include "tests/selfhost/selfhost_runner.h"

namespace varlok::reliability {
namespace {

constexpr const char* kOldObjectFile = "object file of an earlier run\n";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// `text` followed by blanks up to `length` bytes.
std::string padded(std::string text, std::size_t length) {
  text.resize(length, ' ');
  return text;
}

// The listing of (def main () () (sys 1 42)).
constexpr const char* kMainListing = "main\n(fun.0.0 (sys.1 lit.42 ))\n";
constexpr const char* kMainSource = "(def main () () (sys 1 42))";

// --- Sources for the compiler ------------------------------------------------

struct CompileCase {
  std::string name;
  std::string source;
  int status;
  std::string output;
};

std::vector<CompileCase> compile_cases() {
  const std::string main42 = kMainSource;
  const std::string listing = kMainListing;
  // The deepest nesting of a 49998-byte source, never closed.
  const std::string deep_open = "(def main () () (sys 1 ";
  return {
      {"Source49998BytesCompiles", padded(main42, 49998), 0, listing},
      {"Source49999BytesRefused", padded(main42, 49999), 1, "error: source too long at line 1\n"},
      {"Name31BytesCompiles", "(def " + std::string(31, 'n') + " () () 1)", 0,
       std::string(31, 'n') + "\n(fun.0.0 (lit.1 ))\n"},
      {"Name32BytesRefused", "(def f () ()\n\n(" + std::string(32, 'n') + " 1))", 1,
       "error: name too long at line 3\n"},
      {"Token79BytesIsAName", "(def " + std::string(79, 'n') + " () () 1)", 1,
       "error: name too long at line 1\n"},
      {"Token80BytesRefused", "(def main () ()\n(sys 1 " + std::string(80, '7') + "))", 1,
       "error: token too long at line 2\n"},
      {"String79BytesCompiles", "(def main () () \"" + std::string(78, 's') + "\")", 0,
       "main\n(fun.0.0 (str.0 ))\n"},
      {"String80BytesRefused", "(def main () () \"" + std::string(79, 's') + "\")", 1,
       "error: token too long at line 1\n"},
      {"UnclosedList", "(def main () () (sys 1 (+ 1 2)\n", 1,
       "error: unexpected end of source at line 2\n"},
      {"UnclosedParameterList", "(def f (a b", 1, "error: unexpected end of source at line 1\n"},
      {"UnclosedLocalList", "(def f (a)\n(b c\n", 1, "error: unexpected end of source at line 3\n"},
      // Line breaks inside a string are not counted.
      {"UnclosedString", "(def main () () (sys 1 \"abc\ndef", 1,
       "error: unexpected end of source at line 1\n"},
      {"UnclosedDefinition", main42.substr(0, main42.size() - 1), 1,
       listing + "error: expect ( at line 1\n"},
      // The last name takes the end marker as its last byte; the name loop
      // then declares one empty name and stops at the second.
      {"UnclosedLet", "(let a b", 1, "a\nb\x7f\n\nerror: redefine global var at line 1\n"},
      {"DeepestNestingUnclosed", padded(deep_open + repeat("(-", 24987), 49998), 1,
       "error: unexpected end of source at line 1\n"},
      {"CommentOnLastLineWithoutNewline", main42 + " ; the end", 0, listing},
      {"OnlyACommentWithoutNewline", "; nothing at all", 0, ""},
      {"NulStartsAnEmptyToken", main42 + std::string("\n\0tail", 6), 1,
       listing + "error: expect ( at line 2\n"},
      {"CarriageReturnIsAnOrdinaryByte", main42 + "\r\n", 1,
       listing + "error: expect ( at line 1\n"},
      // The body is the token "\r" (nil), and the "(" of the next line closes
      // the form.
      {"CarriageReturnLineEnds",
       "(def sq (n) ()\r\n  (* n n))\r\n(def main () () (sys 1 (sq 5)))\r\n", 1,
       "sq\n(fun.1.1 )\nerror: expect ( at line 2\n"},
      {"Byte127EndsTheProgram", main42 + "\n\x7f(def broken", 0, listing},
      {"Byte255IsADelimiter", main42 + "\xff", 1, listing + "error: expect ( at line 1\n"},
  };
}

// Test parameters print as their names.
void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.name; }

class CompilerTable : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompilerTable, GivesItsOutputAndKeepsTheOldObjectFileOnFailure) {
  const CompileCase& c = GetParam();
  ScratchDirectory dir;
  write_file(dir.file("a.obj"), kOldObjectFile);
  ProcessResult r = run_process(compiler_path(), {}, c.source, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.errors, "");
  std::string object = read_file(dir.file("a.obj"));
  if (c.status == 0) {
    EXPECT_NE(object, kOldObjectFile);
  } else {
    EXPECT_EQ(object, kOldObjectFile);
  }
  // No temporary file of the writer is left behind.
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
}

INSTANTIATE_TEST_SUITE_P(BadSources, CompilerTable, ::testing::ValuesIn(compile_cases()),
                         [](const auto& info) { return info.param.name; });

// Every row must give the same object file or error line with
// selfhost/compiler.vl on varlok (tests/selfhost).
TEST(BadSources, SelfHostAgreesOnEveryRow) {
  for (const CompileCase& c : compile_cases()) {
    SCOPED_TRACE(c.name);
    selfhost::expect_agreement(c.source);
  }
}

TEST(CompilerObjectFile, DirectoryInItsPlaceIsReportedAndKept) {
  ScratchDirectory dir;
  ASSERT_EQ(::mkdir(dir.file("a.obj").c_str(), 0755), 0);
  write_file(dir.file("a.obj/inside"), "kept");
  ProcessResult r = run_process(compiler_path(), {}, kMainSource, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, std::string(kMainListing) + "error: cannot write a.obj\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(read_file(dir.file("a.obj/inside")), "kept");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
}

// Arguments change nothing but a note on standard error: the listing, the
// object file and the status are those of a run without them.
TEST(CompilerCommandLine, ArgumentsAreIgnoredWithANote) {
  const std::string note =
      "varlokc: arguments are ignored; the program is read from standard input\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string source;
    int status;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {"no argument", {}, kMainSource, 0, kMainListing, ""},
      {"a file name", {"prog.vl"}, kMainSource, 0, kMainListing, note},
      {"an empty input", {"prog.vl", "-o", "x"}, "", 0, "", note},
      {"a failing compile", {"prog.vl"}, "(foo)", 1, "error: unknown keyword at line 1\n", note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory with_args, without;
    ProcessResult r = run_process(compiler_path(), c.args, c.source, with_args.path());
    ProcessResult plain = run_process(compiler_path(), {}, c.source, without.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
    if (c.status == 0) {
      EXPECT_EQ(read_file(with_args.file("a.obj")), read_file(without.file("a.obj")));
    }
    EXPECT_EQ(plain.output, c.output);
  }
}

// --- Programs that compile and then go wrong --------------------------------

struct RunCase {
  std::string name;
  std::string source;
  std::string input;
  int status;
  std::string output;
};

// Prints the code of every byte of standard input, then stops at its end.
constexpr const char* kEchoBytes =
    "(def main () (c) (do (set c (sys 4 0))"
    "  (while (> c (- 0 1)) (do (sys 1 c) (sys 2 32) (set c (sys 4 0))))))";

// Prints the first word of each of six tokens of standard input.
constexpr const char* kEchoTokens =
    "(def main () (t n) (do (sys 11 0) (set n 0)"
    "  (while (< n 6) (do (set t (sys 3 0)) (sys 1 (vec t 0)) (sys 2 32) (set n (+ n 1))))))";

// Reads one token and prints the code of its 79th byte.
constexpr const char* kLongToken =
    "(def main () (t) (do (sys 11 0) (set t (sys 3 0)) (sys 1 (vec t 78))))";

// What sys 10 prints for the tree of `levels` levels whose pairs hold the
// tree below twice, as head and as tail, and lit.1 at the bottom: a tail
// that is a pair continues the list with that pair's elements.
std::string shared_tree_print(int levels) {
  std::string elements = "lit.1 ";  // the bottom word as a tail: one element
  std::string tree = "lit.1 ";      // the bottom word as a head
  for (int level = 1; level <= levels; ++level) {
    elements = tree + elements;
    tree = "(" + elements + ")";
  }
  return tree;
}

std::vector<RunCase> run_cases() {
  return {
      {"VecOnLocalBeyondMemory", "(def main () (p) (sys 1 (vec p 200000)))", "", 1,
       "error: access memory out of bound\n"},
      {"SetvOnLocalBelowMemory", "(def main () (p) (setv p (- 0 1) 5))", "", 1,
       "error: access memory out of bound\n"},
      {"VecOnGlobalBeyondMemory", "(let g) (def main () () (sys 1 (vec g 110000)))", "", 1,
       "error: access memory out of bound\n"},
      {"SetvOnGlobalAtLastWord",
       "(let g) (def main () () (do (setv g 109999 7) (sys 1 (vec g 109999))))", "", 0, "7"},
      // The index is added in full: -2^31 + -2^31 is no way back to word 0.
      {"IndexSumDoesNotWrap",
       "(let g) (def main () () (do (set g (<< 1 31)) (sys 1 (vec g (<< 1 31)))))", "", 1,
       "error: access memory out of bound\n"},
      // b stays slot 2 of f, which main's empty frame turns into 16777215.
      {"LocalOfAnotherFunction", "(def f (a b) () 0) (def main () () (sys 1 b))", "", 1,
       "error: access memory out of bound\n"},
      {"RecursionWithArgument", "(def f (n) () (f (+ n 1))) (def main () () (f 0))", "", 1,
       "error: stack overflow\n"},
      {"RecursionWithoutArguments", "(def f () () (f)) (def main () () (f))", "", 1,
       "error: stack overflow\n"},
      {"RecursionWithLocalsOnly", "(def f () (a b c) (f)) (def main () () (f))", "", 1,
       "error: stack overflow\n"},
      // p's head is p itself: met again while p is still being printed.
      {"TreeOfACycle",
       "(def main () (p) (do (set p (new 2)) (setv p 0 p) (setv p 1 0) (sys 10 p)))", "", 1,
       "((error: tree has a cycle\n"},
      {"TreeOfALongCycle",
       "(def main () (p q i) (do (set p (new 2)) (set q p) (set i 0)"
       "  (while (< i 1000) (do (setv q 0 0) (setv q 1 (new 2)) (set q (vec q 1))"
       "    (set i (+ i 1))))"
       "  (setv q 0 0) (setv q 1 p) (sys 1 7) (sys 10 p)))",
       "", 1, "7(error: tree has a cycle\n"},
      // 17 levels whose two elements are the same subtree, with lit.1 at the
      // bottom: about 2^17 pairs printed from 17 of them.
      {"TreeShared17Levels",
       "(def main () (p q i) (do (set p (+ (<< 1 31) (+ (<< 16 24) 1))) (set i 0)"
       "  (while (< i 17) (do (set q (new 2)) (setv q 0 p) (setv q 1 p) (set p q)"
       "    (set i (+ i 1))))"
       "  (sys 10 p) (sys 2 10)))",
       "", 0, shared_tree_print(17) + "\n"},
      // 40000 pairs with nil heads print as "()"; 3000 prints read 1.2 * 10^8
      // pairs, more than the steps a run may take.
      {"TreePrintedOverAndOver",
       "(def main () (p q i) (do (set p 0) (set i 0)"
       "  (while (< i 40000) (do (set q (new 2)) (setv q 0 0) (setv q 1 p) (set p q)"
       "    (set i (+ i 1))))"
       "  (set i 0) (while (< i 3000) (do (sys 10 p) (set i (+ i 1)))) (sys 1 i)))",
       "", 0, repeat("()", 3000) + "3000"},
      {"DivisionByZero", "(def main () () (sys 1 (/ 1 0)))", "", 1, "error: division by zero\n"},
      {"SmallestDividedByMinusOne", "(def main () () (sys 1 (/ (<< 1 31) (- 0 1))))", "", 0,
       "-2147483648"},
      {"NewNegativeSize",
       "(def main () (h p) (do (set h (sys 9 0)) (new (- 0 200000))"
       "  (sys 1 (- h (sys 9 0))) (sys 2 10) (set p (new 1)) (setv p 0 7)))",
       "", 1, "200000\nerror: access memory out of bound\n"},
      {"NewHugeSize", "(def main () () (do (new (<< 1 30)) (sys 1 1) (new 1)))", "", 1,
       "1error: out of memory\n"},
      {"NewSizeWrapsHeapTop",
       "(def main () (p) (do (new (- (<< 1 31) 1)) (sys 1 (< (sys 9 0) 0))"
       "  (set p (new 1)) (setv p 0 1)))",
       "", 1, "1error: access memory out of bound\n"},
      {"StepLimit", "(def main () () (while 1 0))", "", 1, "error: infinite loop\n\n"},
      {"InputBytesNulCarriageReturn127And255", kEchoBytes, std::string("a\0\r\x7f\xff\n", 6), 0,
       "97 0 13 127 255 10 "},
      // "ab", then NUL+"cd" (an empty token), "\r", byte 255 (a one-byte
      // token), byte 127 with the rest of the text, and an empty token.
      {"InputTokensNulCarriageReturn127And255", kEchoTokens, std::string("ab\0cd \r \xff\x7fz", 11),
       0, "97 0 13 -1 127 0 "},
      // A token that runs up to the end of the text would take the end
      // marker as one more byte; the line break ends these first.
      {"InputToken79Bytes", kLongToken, std::string(79, 'x') + "\n", 0, "120"},
      {"InputToken80Bytes", kLongToken, std::string(80, 'x') + "\n", 1, "error: token too long\n"},
      {"InputTokenBeyondTokenCapacity", kLongToken, std::string(300, 'x') + "\n", 1,
       "error: token too long\n"},
  };
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTable, GivesItsOutputAndStatus) {
  const RunCase& c = GetParam();
  ScratchDirectory dir;
  ProcessResult compiled = run_process(compiler_path(), {}, c.source, dir.path());
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  ProcessResult r = run_process(simulator_path(), {"a.obj"}, c.input, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.errors, "");
}

INSTANTIATE_TEST_SUITE_P(BadPrograms, RunTable, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Standard streams that fail ----------------------------------------------

enum class Tool { Compiler, Simulator };

struct StreamCase {
  std::string name;
  Tool tool;  // the compiler on `source`, or the simulator on its object file
  std::string source;
  RunOptions options;  // how the streams of that run are set up
  std::string output;
  std::string errors;
};

std::vector<StreamCase> stream_cases() {
  using Input = RunOptions::Input;
  const std::string no_source = "error: cannot read the source\n";
  const std::string no_input = "error: cannot read standard input\n";
  const std::string read_text = "(def main () () (do (sys 1 7) (sys 11 0) (sys 1 8)))";
  // A listing of 90000 bytes, more than the output buffer holds, and one
  // that fits it.
  const std::string long_listing = "(def f () () (do " + repeat("1 ", 15000) + "))";
  const std::string listing_lost = "varlokc: cannot write the listing\n";
  auto input = [](Input kind) {
    RunOptions o;
    o.input = kind;
    return o;
  };
  RunOptions full_device;
  full_device.output_path = "/dev/full";
  return {
      {"SourceIsADirectory", Tool::Compiler, kMainSource, input(Input::Directory), no_source, ""},
      {"SourceIsClosed", Tool::Compiler, kMainSource, input(Input::Closed), no_source, ""},
      {"EmptySourceIsClosed", Tool::Compiler, "", input(Input::Closed), no_source, ""},
      {"LongListingToAFullDevice", Tool::Compiler, kMainSource + std::string("\n") + long_listing,
       full_device, "", listing_lost},
      {"ShortListingToAFullDevice", Tool::Compiler, kMainSource, full_device, "", listing_lost},
      {"CharacterInputIsADirectory", Tool::Simulator, kEchoBytes, input(Input::Directory), no_input,
       ""},
      {"CharacterInputIsClosed", Tool::Simulator, kEchoBytes, input(Input::Closed), no_input, ""},
      {"TextInputIsADirectory", Tool::Simulator, read_text, input(Input::Directory), "7" + no_input,
       ""},
      {"TextInputIsClosed", Tool::Simulator, read_text, input(Input::Closed), "7" + no_input, ""},
  };
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

// A failed read is never taken for the end of the input, and a compile whose
// source or listing fails leaves the old object file as it was.
TEST_P(StreamTable, FailsWithStatusOne) {
  const StreamCase& c = GetParam();
  ScratchDirectory dir;
  write_file(dir.file("a.obj"), kOldObjectFile);
  ProcessResult r;
  if (c.tool == Tool::Compiler) {
    r = run_process(compiler_path(), {}, c.source, dir.path(), c.options);
    EXPECT_EQ(read_file(dir.file("a.obj")), kOldObjectFile);
  } else {
    ProcessResult compiled = run_process(compiler_path(), {}, c.source, dir.path());
    ASSERT_EQ(compiled.status, 0) << compiled.output;
    r = run_process(simulator_path(), {"a.obj"}, "", dir.path(), c.options);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.errors, c.errors);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
}

INSTANTIATE_TEST_SUITE_P(FailingStreams, StreamTable, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Object files -------------------------------------------------------------

// The object file of (def main () () (sys 1 42)).
constexpr const char* kGoodObjectFile =
    "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n0\n\n1\n18 main 3 8 0 0\n";

struct ObjectCase {
  std::string name;
  std::string bytes;
  int status;
  std::string output;
};

std::string all_byte_values() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

std::vector<ObjectCase> object_cases() {
  const std::string bad = "error: bad object file\n";
  const std::string tail = "0\n\n0\n";  // an empty data area and no symbols
  return {
      {"GoodFileRuns", kGoodObjectFile, 0, "42"},
      {"OddPairIndex", "2 2\n3 1 16 1 0\n" + tail, 1, bad},
      {"PairIndexBelowTwo", "0 2\n0 1 16 1 0\n" + tail, 1, bad},
      {"FallingPairIndex", "0 6\n4 1 16 1 0\n2 1 16 1 0\n6 1 16 1 0\n" + tail, 1, bad},
      {"RepeatedPairIndex", "0 4\n2 1 16 1 0\n2 1 16 1 0\n4 1 16 1 0\n" + tail, 1, bad},
      {"PairIndexAbove99994", "0 99996\n99996 1 16 1 0\n" + tail, 1, bad},
      // Pair 99994 loads; its data then leave no room for the token area.
      {"PairIndex99994FillsTheHeap", "0 99994\n99994 1 16 1 0\n" + tail, 1,
       "error: out of memory\n"},
      {"LastPairLineIsNotLastPair", "0 5\n2 1 16 1 0\n4 1 16 1 0\n6 1 16 1 0\n" + tail, 1, bad},
      {"LastPairBeyondThePairs", "0 10\n2 1 16 1 0\n4 1 16 1 0\n" + tail, 1, bad},
      {"FlagTwo", "0 2\n2 2 16 1 0\n" + tail, 1, bad},
      {"FlagMinusOne", "0 2\n2 -1 16 1 0\n" + tail, 1, bad},
      {"Opcode128", "0 2\n2 1 128 1 0\n" + tail, 1, bad},
      {"OpcodeMinusOne", "0 2\n2 1 -1 1 0\n" + tail, 1, bad},
      {"FunctionHeaderWithSlotField255", "4 4\n2 1 16 0 0\n4 1 19 255 2\n" + tail, 1, bad},
      {"FunctionHeaderWithSlotField254Runs", "4 4\n2 1 16 0 0\n4 1 19 254 2\n" + tail, 0, ""},
      {"DataCountMinusOne", "0 0\n-1\n\n0\n", 1, bad},
      {"DataCount10001", "0 0\n10001\n" + repeat("0 ", 10001) + "\n0\n", 1, bad},
      {"DataBelowMemory", "0 -10\n3\n1 2 3\n0\n", 1, bad},
      {"DataOverWordZero", "0 -2\n1\n7\n0\n", 1, bad},
      {"NoPairsLoads", "0 0\n3\n1 2 3\n0\n", 0, ""},
      {"NotANumber", "8 x\n", 1, bad},
      {"NumberAbove32Bits", "2147483648 0\n" + tail, 1, bad},
      {"NumberBelow32Bits", "-2147483649 0\n" + tail, 1, bad},
      {"NumberOfManyDigits", std::string(5000, '9') + " 0\n" + tail, 1, bad},
      // The smallest word is a number; as entry it is an instruction
      // without an operation.
      {"SmallestNumberLoads", "-2147483648 0\n" + tail, 1, "0 error: unknown op\n\n"},
      {"EmptyFile", "", 1, bad},
      {"OnlyBlanks", " \t\n\n  \n", 1, bad},
      {"EndsInsideAPair", "8 8\n2 1 16 42", 1, bad},
      {"EndsBeforeDataCount", "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n", 1, bad},
      {"EndsInsideData", "0 0\n3\n1 2\n", 1, bad},
      {"BinaryBytes", all_byte_values(), 1, bad},
      {"BinaryAfterHeader", "8 8\n" + all_byte_values(), 1, bad},
      {"NulBetweenNumbers", std::string("8\0 8\n", 5) + tail, 1, bad},
  };
}

void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name; }

class ObjectTable : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectTable, IsRefusedOrRunsAsItShould) {
  const ObjectCase& c = GetParam();
  ScratchDirectory dir;
  write_file(dir.file("input.obj"), c.bytes);
  ProcessResult r = run_process(simulator_path(), {"input.obj"}, "", dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.errors, "");
}

INSTANTIATE_TEST_SUITE_P(BadObjectFiles, ObjectTable, ::testing::ValuesIn(object_cases()),
                         [](const auto& info) { return info.param.name; });

// Runs varlok on `bytes` as an object file.
ProcessResult run_object_file(std::string_view bytes) {
  ScratchDirectory dir;
  write_file(dir.file("input.obj"), bytes);
  return run_process(simulator_path(), {"input.obj"}, "", dir.path());
}

TEST(ObjectFile, EveryTruncationIsRefusedUntilTheDataCountIsComplete) {
  const std::string good = kGoodObjectFile;
  // Once the data count's digit is read, nothing after it is needed.
  const std::size_t complete = good.find("\n0\n") + 2;
  for (std::size_t length = 0; length < good.size(); ++length) {
    ProcessResult r = run_object_file(good.substr(0, length));
    if (length < complete) {
      EXPECT_EQ(r.status, 1) << "cut at " << length;
      EXPECT_EQ(r.output, "error: bad object file\n") << "cut at " << length;
    } else {
      EXPECT_EQ(r.status, 0) << "cut at " << length;
      EXPECT_EQ(r.output, "42") << "cut at " << length;
    }
    EXPECT_EQ(r.errors, "");
  }
}

TEST(ObjectFile, EnormousFileOfBlanksIsRefused) {
  ProcessResult r = run_object_file(std::string(16 << 20, ' '));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "error: bad object file\n");
  EXPECT_EQ(r.errors, "");
}

TEST(ObjectFile, EnormousNumberIsRefused) {
  ProcessResult r = run_object_file(std::string(16 << 20, '7'));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "error: bad object file\n");
  EXPECT_EQ(r.errors, "");
}

TEST(ObjectFile, EnormousTrailingGarbageIsNeverRead) {
  std::string bytes = kGoodObjectFile;
  bytes += all_byte_values();
  bytes += std::string(16 << 20, 'x');
  ProcessResult r = run_object_file(bytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "42");
  EXPECT_EQ(r.errors, "");
}

// --- Command line and paths -----------------------------------------------------

struct PathCase {
  std::string name;
  std::vector<std::string> args;
  std::string output;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTable, IsReportedWithStatusOne) {
  const PathCase& c = GetParam();
  ScratchDirectory dir;
  write_file(dir.file("plain"), kGoodObjectFile);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  ProcessResult r = run_process(simulator_path(), c.args, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    BadPaths, PathTable,
    ::testing::Values(
        PathCase{"NoArgument", {}, "usage : varlok objfile\n"},
        PathCase{"MissingFile", {"missing.obj"}, "error: cannot open missing.obj\n"},
        PathCase{"PathThroughAFile", {"plain/x.obj"}, "error: cannot open plain/x.obj\n"},
        PathCase{"EmptyPath", {""}, "error: cannot open \n"},
        PathCase{"Directory", {"folder"}, "error: cannot open folder\n"},
        PathCase{"WorkingDirectory", {"."}, "error: cannot open .\n"},
        PathCase{"NewlineInPath", {"no\nsuch\tfile"}, "error: cannot open no\\x0asuch\\x09file\n"},
        PathCase{"ControlBytesInPath",
                 {"\x01\x1f\x7f\xc3\xa9\\"},
                 "error: cannot open \\x01\\x1f\\x7f\xc3\xa9\\\n"}),
    [](const auto& info) { return info.param.name; });

// Root reads any file, so the run is made as an unprivileged user.
TEST(ObjectFile, UnreadableFileCannotBeOpened) {
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  write_file(dir.file("locked.obj"), kGoodObjectFile);
  ASSERT_EQ(::chmod(dir.file("locked.obj").c_str(), 0), 0);
  RunOptions options;
  options.unprivileged = true;
  ProcessResult r = run_process(simulator_path(), {"locked.obj"}, "", dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "error: cannot open locked.obj\n");
  EXPECT_EQ(r.errors, "");
}

}  // namespace
}  // namespace varlok::reliability
