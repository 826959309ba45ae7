// The reference walk against the fast evaluator.
//
// Every case runs one object file twice in-process, once per evaluator, and
// requires the same output, exit status, step count, Memory, SP, FP and
// heap top. The cases: every program with a .vl source under tests/ and
// examples/ (with NAME.stdin as standard input when it exists); the bench
// workloads under a step limit that stops them part way, so that the
// "infinite loop" stop is compared at an arbitrary evaluation; hand-written
// programs for the paths that generated ones rarely reach (code that writes
// into itself, the depth limit, the step limit at a fused node); generated
// source programs; generated code trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bounds.h"
#include "tests/differential/dual_run.h"
#include "tests/differential/program_generator.h"
#include "tests/differential/tree_programs.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

struct Compared {
  RunResult reference;
  RunResult fast;
};

Compared compare_object(const std::string& object, const std::string& input,
                        std::int64_t step_limit = kStepLimit) {
  Compared c;
  c.reference = run_object(object, input, false, step_limit);
  c.fast = run_object(object, input, true, step_limit);
  return c;
}

// Compiles and compares; fails the test when the source does not compile.
Compared compare_source(const std::string& source, const std::string& input,
                        std::int64_t step_limit = kStepLimit) {
  ScratchDirectory scratch;
  std::string object = scratch.file("program.obj");
  EXPECT_EQ(compile_source(source, object), 0) << source;
  return compare_object(object, input, step_limit);
}

#define EXPECT_SAME(c, what) EXPECT_EQ(differences((c).reference, (c).fast), "") << (what)

// --- Every program of the tree ---------------------------------------------

class TreeProgram : public testing::TestWithParam<std::string> {};

TEST_P(TreeProgram, BothEvaluatorsAgree) {
  std::string path = (fs::path(VARLOK_SOURCE_DIR) / GetParam()).string();
  ScratchDirectory scratch;
  std::string object = scratch.file("tree.obj");
  // A source that does not compile (some tests hold those on purpose) has
  // nothing to run.
  if (compile_source(read_file(path), object) != 0) GTEST_SKIP() << "does not compile";
  Compared c = compare_object(object, input_for(GetParam()));
  EXPECT_SAME(c, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sources, TreeProgram,
                         testing::ValuesIn(sources_under({"tests", "examples"})), test_name);

// The bench workloads run tens of millions of steps; under a lower limit both
// evaluators must stop at the same evaluation with the same output before it.
class BenchPrefix : public testing::TestWithParam<std::string> {};

TEST_P(BenchPrefix, StopAtTheSameEvaluation) {
  std::string path = (fs::path(VARLOK_SOURCE_DIR) / GetParam()).string();
  ScratchDirectory scratch;
  std::string object = scratch.file("bench.obj");
  ASSERT_EQ(compile_source(read_file(path), object), 0);
  for (std::int64_t limit : {1000003, 2345677}) {
    Compared c = compare_object(object, input_for(GetParam()), limit);
    EXPECT_SAME(c, GetParam() + " with limit " + std::to_string(limit));
    EXPECT_EQ(c.fast.steps, limit + 2) << "the run should end at the limit";
  }
}

INSTANTIATE_TEST_SUITE_P(Workloads, BenchPrefix, testing::ValuesIn(sources_under({"bench"})),
                         test_name);

// --- Hand-written cases --------------------------------------------------------

struct Case {
  const char* name;
  const char* source;
};

// Programs for the paths where the fast evaluator leaves its decoded form:
// stores into its own code, the depth limit, faults inside fused nodes.
const Case kCases[] = {
    {"store into a literal of the running loop",
     // Pair 2 holds (lit 1, nil), the increment of i; main rewrites its head
     // word to lit 3 half way, so later iterations add 3.
     "(let zero)\n"
     "(def main () (i n)\n"
     "  (do (while (< n 30)\n"
     "        (do (set i (+ i 1))\n"
     "            (if (= n 10) (setv zero 2 (+ (<< 1 31) (+ (<< 16 24) 3))))\n"
     "            (set n (+ n 1))\n"
     "            (sys 1 i) (sys 2 32)))\n"
     "      (sys 2 10)))\n"},
    {"code zeroed from its start while it runs",
     // Sooner or later the store reaches the cells of main's own loop.
     "(let zero)\n"
     "(def main () (k)\n"
     "  (do (set k 2)\n"
     "      (while (< k 400) (do (setv zero k 0) (sys 1 k) (sys 2 32) (set k (+ k 1))))\n"
     "      (sys 1 k) (sys 2 10)))\n"},
    {"every code word overwritten while running",
     "(let zero)\n"
     "(def f (x) () (+ x 1))\n"
     "(def main () (k)\n"
     "  (do (set k 2)\n"
     "      (while (< k 60) (do (sys 1 (f k)) (setv zero k (- 0 k)) (set k (+ k 1))))\n"
     "      (sys 2 10)))\n"},
    {"a call whose frame lands on the code",
     // Calls with too few arguments leave SP lower after each return, until
     // pushes and frames write over the code.
     "(def g (a b c d) () 0)\n"
     "(def main () (k)\n"
     "  (while 1 (do (g) (set k (+ k 1)) (sys 1 k) (sys 2 32))))\n"},
    {"deep recursion until the stack overflows",
     // Each level pushes the argument and the saved frame pointer, so the
     // simulated stack fills (about 5000 levels) long before 200000.
     "(def h (n) () (if n (h (- n 1)) 0))\n"
     "(def main () () (sys 1 (h 200000)))\n"},
    {"deep recursion through a header of no words",
     "(def w () () (w))\n"
     "(def main () () (w))\n"},
    {"faults inside fused nodes",
     "(def f (a b) () (/ a b))\n"
     "(def main () (x) (do (sys 1 (f 7 2)) (sys 1 (+ 1 (f 1 0)))))\n"},
    {"out of bound inside a pure operand",
     "(def main () (p) (do (set p 200000) (sys 1 (+ 1 (vec p 5)))))\n"},
    {"stack overflow in a call with pure arguments",
     "(def r (a b c) () (r (+ a 1) b c))\n"
     "(def main () () (r 1 2 3))\n"},
    {"a loop of one store that reaches its own code",
     // The body is a single indexed store, no do around it; zero plus k runs
     // through the cells of main.
     "(let zero)\n"
     "(def main () (k)\n"
     "  (do (set k 2)\n"
     "      (while (< k 300) (setv zero k (set k (+ k 1))))\n"
     "      (sys 1 k) (sys 2 10)))\n"},
    {"a loop whose if branch writes into its own code",
     // The store in the else branch overwrites the head word of the loop's
     // own increment (pair 2) once, then the loop counts on with lit 2.
     "(let zero)\n"
     "(def main () (i n)\n"
     "  (do (while (< n 20)\n"
     "        (do (set i (+ i 1))\n"
     "            (if (< n 7) (sys 2 46) (setv zero 2 (+ (<< 1 31) (+ (<< 16 24) 2))))\n"
     "            (set n (+ n 1)) (sys 1 i) (sys 2 32)))\n"
     "      (sys 2 10)))\n"},
    {"faults inside a loop of simple statements",
     "(def main () (i)\n"
     "  (while (< i 10)\n"
     "    (do (set i (+ i 1))\n"
     "        (if (> i 5) (sys 1 (/ 10 (- 7 i))) (sys 2 32)))))\n"},
    {"out of bound store inside a loop",
     "(def main () (i p)\n"
     "  (do (set p 109990)\n"
     "      (while (< i 20) (do (setv p i i) (if (= i 3) (sys 1 (vec p 2))) (set i (+ i 1))))))\n"},
    {"a callee's body replaced between two calls",
     // Pair 4 is f's body list; its head word (the index of the body, pair 2)
     // becomes lit 9 after the first call, so later calls give 9.
     "(let zero)\n"
     "(def f () () 5)\n"
     "(def main () (k)\n"
     "  (do (while (< k 3)\n"
     "        (do (sys 1 (f)) (sys 2 32)\n"
     "            (if (= k 0) (setv zero 4 (+ (<< 1 31) (+ (<< 16 24) 9))))\n"
     "            (set k (+ k 1))))\n"
     "      (sys 2 10)))\n"},
    {"an operator whose first operand rewrites its second",
     // Pair 32 holds the second operand, lit 5; the store in the first
     // operand makes it lit 7 before it is evaluated.
     "(let zero)\n"
     "(def main () () (sys 1 (+ (setv zero 32 (+ (<< 1 31) (+ (<< 16 24) 7))) 5)))\n"},
    {"new at the heap limit",
     // heap_top reaches 99995 exactly: the new before it succeeds, the new
     // at it is out of memory.
     "(def main () ()\n"
     "  (do (new (- 99994 (sys 9 0)))\n"
     "      (sys 1 (new 1)) (sys 2 32) (sys 1 (sys 9 0)) (sys 2 32)\n"
     "      (sys 1 (new 1)) (sys 2 10)))\n"},
    {"a saved frame pointer overwritten with one outside Memory",
     // f's frame saves main's FP at 100004; f replaces it by 110000, so main
     // runs on with that FP and its own return reads outside Memory.
     "(let zero)\n"
     "(def f () (y) (setv zero 100004 110000))\n"
     "(def main () (x) (do (f) (sys 1 7)))\n"},
    // Each round of the next three leaves SP 3 words lower (g takes three
    // arguments and gets none), until h's pushes of k, 1 and 2 run down
    // over the code; with the code moved up by one and by two small
    // functions (6 words each), the first store into it is a different one
    // of the three pushes.
    {"pushes of a call's arguments that run into the code",
     "(def g (a b c) () 0)\n"
     "(def h (a b c) () 0)\n"
     "(def main () (k)\n"
     "  (while 1 (do (g) (h k 1 2) (set k (+ k 1)) (sys 1 k) (sys 2 32))))\n"},
    {"pushes of a call's arguments that run into the code after one function more",
     "(def pad0 () () 0)\n"
     "(def g (a b c) () 0)\n"
     "(def h (a b c) () 0)\n"
     "(def main () (k)\n"
     "  (while 1 (do (g) (h k 1 2) (set k (+ k 1)) (sys 1 k) (sys 2 32))))\n"},
    {"pushes of a call's arguments that run into the code after two functions more",
     "(def pad0 () () 0)\n"
     "(def pad1 () () 0)\n"
     "(def g (a b c) () 0)\n"
     "(def h (a b c) () 0)\n"
     "(def main () (k)\n"
     "  (while 1 (do (g) (h k 1 2) (set k (+ k 1)) (sys 1 k) (sys 2 32))))\n"},
    {"pushes of computed arguments that run into the code",
     "(def g (a b c) () 0)\n"
     "(def h (a b c) () 0)\n"
     "(def main () (k)\n"
     "  (while 1 (do (g) (h (+ k 1) (+ k 2) (- k 3)) (set k (+ k 1)) (sys 1 k) (sys 2 32))))\n"},
    {"a callee that overwrites its saved frame pointer with a word inside Memory",
     // g's frame word lies at 100005 (main's frame at 100002, one argument
     // pushed); after g returns, main runs on FP 77 and reads its x at 76.
     "(let zero)\n"
     "(def g (a) (p) (setv zero 100005 a))\n"
     "(def main () (x) (do (set x 5) (g 77) (sys 1 x) (sys 2 10)))\n"},
    {"a callee that overwrites its saved frame pointer with a word outside Memory",
     "(let zero)\n"
     "(def g (a) (p) (setv zero 100005 a))\n"
     "(def main () (x) (do (set x 5) (g 200000) (sys 1 x) (sys 2 10)))\n"},
    {"system calls with input",
     "(def main () (t k)\n"
     "  (do (sys 1 (sys 4 0)) (sys 11 0) (sys 12 0)\n"
     "      (set k 0) (while (< k 8) (do (set t (sys 3 0)) (sys 1 (vec t 0)) (sys 2 32)\n"
     "                                  (set k (+ k 1))))\n"
     "      (sys 10 (sys 9 0)) (sys 13 0) (sys 1 99)))\n"},
};

class HandWritten : public testing::TestWithParam<Case> {};

TEST_P(HandWritten, BothEvaluatorsAgree) {
  Compared c = compare_source(GetParam().source, kDefaultInput);
  EXPECT_SAME(c, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandWritten, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// Compiles `source` (a program whose last load faults) and compares both
// evaluators at every step limit from -1 to the end of its run.
void expect_same_at_every_limit(const char* source, const std::string& object) {
  ASSERT_EQ(compile_source(source, object), 0);
  RunResult whole = run_object(object, "", false, kStepLimit);
  ASSERT_EQ(whole.status, 1) << whole.output;  // the last load faults
  for (std::int64_t limit = -1; limit <= whole.steps; ++limit) {
    Compared c = compare_object(object, "", limit);
    EXPECT_SAME(c, "limit " + std::to_string(limit));
  }
}

// The step limit at every evaluation of a short program: each limit puts the
// stop at a different node and a different position inside it.
TEST(StepLimit, EveryLimitOfAShortRun) {
  const char* source =
      "(def f (n) () (if (< n 2) n (+ (f (- n 1)) (f (- n 2)))))\n"
      "(def main () (i) (do (while (< i 3) (do (sys 1 (f (+ i 4))) (set i (+ i 1))))\n"
      "                     (sys 1 (vec i 200000))))\n";
  ScratchDirectory scratch;
  expect_same_at_every_limit(source, scratch.file("limit.obj"));
}

// The same for a loop of simple statements with an if whose branches count
// different numbers of evaluations, so that the stop lands inside either; the
// else branch stores into Memory[s + 0], a word of the code.
TEST(StepLimit, EveryLimitOfALoopWithAnIf) {
  const char* source =
      "(def main () (i s)\n"
      "  (do (while (< i 6)\n"
      "        (do (if (< i 3) (set s (+ s (* i 7))) (setv s 0 i))\n"
      "            (sys 1 s) (sys 2 32) (set i (+ i 1))))\n"
      "      (while (< i 9) (set i (+ i 1)))\n"
      "      (sys 1 (vec i 200000))))\n";
  ScratchDirectory scratch;
  expect_same_at_every_limit(source, scratch.file("loop_limit.obj"));
}

// Object files with a function header of no frame words (one parameter, no
// slots: the compiler never writes it), so that recursion never fills the
// stack and only the depth limit stops it; the bodies put that stop at
// different positions inside the fused nodes.
TEST(DepthLimit, RecursionWithoutStackGrowth) {
  const char* const objects[] = {
      // main = pair 4: fun whose body calls pair 4 again with no argument.
      "4 6\n2 1 13 4 0\n4 1 19 256 6\n6 0 0 2 0\n0\n\n0\n",
      // The body is (+ 1 (call)) : the call sits inside an operator.
      "4 12\n2 1 13 4 0\n4 1 19 256 6\n6 0 0 8 0\n8 1 6 0 10\n10 1 16 1 12\n"
      "12 0 0 2 0\n0\n\n0\n",
      // The body is (if (= 0) (call)): a pure condition (0 against a missing
      // operand, so true), then the call.
      "4 16\n2 1 13 4 0\n4 1 19 256 6\n6 0 0 8 0\n8 1 1 0 10\n10 0 0 14 12\n"
      "12 0 0 2 0\n14 1 10 0 16\n16 1 16 0 0\n0\n\n0\n",
  };
  ScratchDirectory scratch;
  std::string object = scratch.file("deep.obj");
  for (const char* text : objects) {
    write_file(object, text);
    Compared c = compare_object(object, "");
    EXPECT_SAME(c, text);
    EXPECT_EQ(c.fast.output, "error: evaluation too deep\n") << text;
  }
}

// A loop of simple statements at every depth up to the limit: f runs one
// before it calls itself, inside 0, 1 or 2 extra dos so that the loops sit at
// each position relative to the depth where they can no longer run as one
// node. The if branch nests as deep as a loop statement can. f's header is made 256 (see above) so
// that only the depth stops it.
TEST(DepthLimit, LoopsOnTheWayDown) {
  ScratchDirectory scratch;
  std::string object = scratch.file("deep_loop.obj");
  for (int extra = 0; extra < 3; ++extra) {
    std::string loop =
        "(while (< 0 g) (do (set g (- g 1)) (if g (set g (- (+ (- (+ g 0) 0) 0) 0)) (set g 0))))";
    for (int k = 0; k < extra; ++k) loop = "(do " + loop + ")";
    std::string source =
        "(let g)\n(def f () () (do (set g 2) " + loop + " (f)))\n(def main () () (f))\n";
    ASSERT_EQ(compile_source(source, object), 0) << source;
    std::string text = read_file(object);
    // f is the first fun pair in the file.
    std::size_t header = text.find(" 1 19 0 ");
    ASSERT_NE(header, std::string::npos) << text;
    text.replace(header, 8, " 1 19 256 ");
    write_file(object, text);
    Compared c = compare_object(object, "");
    EXPECT_SAME(c, source);
    EXPECT_EQ(c.fast.output, "error: evaluation too deep\n") << source;
  }
}

// Loop steps that add and subtract, in loops whose value is used (the last
// body value) and not, on frame and global words, at every step limit.
TEST(StepLimit, EveryLimitOfLoopSteps) {
  const char* source =
      "(let g)\n"
      "(def last (n) (i) (while (< i n) (set i (+ i 1))))\n"
      "(def main () (j)\n"
      "  (do (set j 7)\n"
      "      (while (> j 0) (do (sys 1 j) (set j (- j 2))))\n"
      "      (sys 1 (last 4)) (sys 1 (while (< g 3) (set g (+ g 1))))\n"
      "      (sys 1 (while (< 0 j) (set j (- j 1))))\n"
      "      (sys 1 (vec j 200000))))\n";
  ScratchDirectory scratch;
  expect_same_at_every_limit(source, scratch.file("steps.obj"));
  RunResult whole = run_object(scratch.file("steps.obj"), "", true, kStepLimit);
  EXPECT_EQ(whole.output, "7531430error: access memory out of bound\n");
}

// The store at the end of a loop's body, joined with the way back to the
// loop's top, writing into a code word: m's st is pointed at word 13, the
// tail of pair 12 (the lit 32 of the loop, which never reads it), so every
// evaluation still in progress goes on from there in the reference walk. The
// run is compared at every step limit.
TEST(StepLimit, EveryLimitOfALoopWhoseStepWritesIntoItsCode) {
  const char* source =
      "(let n m)\n"
      "(def main () () (do (while (< n 6) (do (sys 1 n) (sys 2 32) (set n (+ n 1))\n"
      "                                       (set m (+ n 1))))\n"
      "                    (sys 1 m)))\n";
  ScratchDirectory scratch;
  std::string object = scratch.file("loop_step.obj");
  ASSERT_EQ(compile_source(source, object), 0);
  // The st of m (data word 1) is the one line "I 1 26 1 T"; its operand
  // becomes the one that relocation (adding the data base, 24 bits) turns
  // into 13.
  std::string text = read_file(object);
  int last_pair = std::stoi(text.substr(text.find(' ') + 1));
  std::size_t st = text.find(" 1 26 1 ");
  ASSERT_NE(st, std::string::npos) << text;
  ASSERT_EQ(text.find(" 1 26 1 ", st + 1), std::string::npos) << text;
  text.replace(st, 8, " 1 26 " + std::to_string((1 << 24) - (last_pair + 2) + 13) + " ");
  write_file(object, text);
  RunResult whole = run_object(object, "", false, kStepLimit);
  ASSERT_EQ(whole.output, "0 1 2 3 4 5 0");
  for (std::int64_t limit = -1; limit <= whole.steps; ++limit) {
    Compared c = compare_object(object, "", limit);
    EXPECT_SAME(c, "limit " + std::to_string(limit));
  }
}

// --- Joined pushes at the step limit --------------------------------------------

// Leaf arguments in a row are pushed by one instruction; a step limit that
// falls between two of them must stop the run with only those before it
// pushed. Calls of two, three, four and seven leaf arguments, and a leaf
// that a do of leaves gives (three evaluations, no instruction) after a
// leaf, compared at every step limit.
TEST(StepLimit, EveryLimitBetweenJoinedLeafPushes) {
  const char* source =
      "(def add (a b) () (+ a b))\n"
      "(def add3 (a b c) () (+ a (+ b c)))\n"
      "(def add4 (a b c d) () (+ (+ a b) (+ c d)))\n"
      "(def add7 (a b c d e f g) () (+ (+ (+ a b) (+ c d)) (+ (+ e f) g)))\n"
      "(def main () (j) (do (sys 1 (add 6 3)) (sys 1 (add3 j 2 1)) (sys 1 (add4 1 2 3 4))\n"
      "                     (sys 1 (add7 1 2 3 4 5 6 7)) (sys 1 (add3 1 (do 2 3) 4))\n"
      "                     (sys 1 (vec j 200000))))\n";
  ScratchDirectory scratch;
  expect_same_at_every_limit(source, scratch.file("joined.obj"));
}

// A call of leaf (and mixed) arguments on a stack filled by a recursion, so
// that push `overflow` of the call (counted from 1; one more than the
// arguments is the callee's saved frame pointer) is the one that overflows.
// Each run is compared at every step limit that falls in that call: the
// limit comes before the overflow, or the overflow before the limit, as in
// the reference walk.
std::string full_stack_call(const std::string& arguments, int count, int overflow) {
  // main's frame takes one word, two with a local; each level of r two. The
  // stack's 9999 words leave `overflow` for the call after levels 0 to n.
  int main_words = overflow % 2 == 0 ? 2 : 1;
  int n = (9999 - main_words - overflow + 1) / 2 - 1;
  std::string parameters;
  for (int k = 0; k < count; ++k) parameters += " p" + std::to_string(k);
  return "(def g (" + parameters + ") () 0)\n"
         "(def r (n) () (if n (r (- n 1)) (g " + arguments + ")))\n"
         "(def main () (" + std::string(main_words == 2 ? "j" : "") + ") (do 0 0 0 (r " +
         std::to_string(n) + ")))\n";
}

TEST(StepLimit, LimitOrOverflowInJoinedPushesOnAFullStack) {
  struct Call {
    const char* arguments;
    int count;
  };
  const Call calls[] = {
      {"1 2", 2},           {"1 2 3", 3},           {"1 2 3 4", 4},
      {"1 2 3 4 5 6 7", 7}, {"(+ n 1) 2 3 4", 4},   {"1 2 (- n 3) 4 5 6", 6},
  };
  ScratchDirectory scratch;
  std::string object = scratch.file("full.obj");
  for (const Call& call : calls) {
    for (int overflow = 1; overflow <= call.count + 1; ++overflow) {
      std::string source = full_stack_call(call.arguments, call.count, overflow);
      ASSERT_EQ(compile_source(source, object), 0) << source;
      RunResult whole = run_object(object, "", false, kStepLimit);
      ASSERT_EQ(whole.output, "error: stack overflow\n") << source;
      // The call, its arguments and the callee's fun are the last
      // evaluations begun.
      for (std::int64_t limit = whole.steps - call.count - 4; limit <= whole.steps; ++limit) {
        Compared c = compare_object(object, "", limit);
        EXPECT_SAME(c, source + "limit " + std::to_string(limit));
      }
    }
  }
}

// --- Shared code ---------------------------------------------------------------

// An object file whose main prints a do of 100 elements that are all one
// pair, a do of 100 elements that are all one pair, and so on five levels
// down to (lit 7). No compiler writes code that shares its parts, but a
// loaded file may: unfolded, the tree has ten billion nodes, and a compiler
// that followed it all would never end.
std::string shared_code_object(int levels, int width) {
  std::vector<std::string> lines;
  int next = 2;
  auto pair = [&](const std::string& head, int tail) {
    lines.push_back(std::to_string(next) + " " + head + " " + std::to_string(tail));
    next += 2;
    return next - 2;
  };
  auto instruction = [](int opcode, int operand) {
    return "1 " + std::to_string(opcode) + " " + std::to_string(operand);
  };
  auto link = [](int index) { return "0 0 " + std::to_string(index); };
  int node = pair(instruction(16, 7), 0);
  for (int level = 0; level < levels; ++level) {
    int cells = 0;
    for (int k = 0; k < width; ++k) cells = pair(link(node), cells);
    node = pair(instruction(3, 0), cells);
  }
  int print = pair(instruction(20, 1), pair(link(node), 0));
  int main = pair(instruction(19, 257), pair(link(print), 0));
  std::string text = std::to_string(main) + " " + std::to_string(main) + "\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "0\n\n";
}

TEST(SharedCode, ListsSharedOverAndOver) {
  ScratchDirectory scratch;
  std::string object = scratch.file("shared.obj");
  write_file(object, shared_code_object(2, 300));
  Compared whole = compare_object(object, "");
  EXPECT_SAME(whole, "two levels, the whole run");
  EXPECT_EQ(whole.fast.output, "7");
  write_file(object, shared_code_object(5, 100));
  Compared cut = compare_object(object, "", 2000003);
  EXPECT_SAME(cut, "five levels, cut by the step limit");
  EXPECT_EQ(cut.fast.output, "error: infinite loop\n\n");
}

// --- Registers -------------------------------------------------------------------

// big keeps about 150 values pending at once (each + waits for the call in its
// second operand) and calls itself from a shallow place, so that every level
// takes more registers than its depth allows for: after some 40 levels the
// rest of the recursion is left to the reference walk.
TEST(Registers, ManyInAFunctionThatRecurses) {
  std::string deep = "0";
  for (int k = 0; k < 150; ++k) deep = "(+ (one) " + deep + ")";
  std::string source = "(def one () () 1)\n(def big (n) () (if n (do (big (- n 1)) " + deep +
                       ") 0))\n(def main () () (sys 1 (big 60)))\n";
  Compared c = compare_source(source, "");
  EXPECT_SAME(c, source);
  EXPECT_EQ(c.fast.output, "150");
}

// --- Deep nesting ------------------------------------------------------------

// A nest of `levels` forms around `bottom`, going round the kinds of node a
// nest can pass through: an operator whose second operand waits, an if, a do
// that stores first, a call, an indexed store and an operator whose first
// operand is loaded, starting at form `shift`. Each stretch of some 200
// levels of it is evaluated as code of its own, and every form keeps
// something pending across the boundary; the shift decides which form
// stands at the boundaries.
std::string deep_nest(int levels, const std::string& bottom, int shift = 0) {
  static const char* const kForms[][2] = {
      {"(+ 1 ", ")"},          {"(if (< x 1000000) ", " 0)"}, {"(do (set x (+ x 1)) ", ")"},
      {"(id ", ")"},           {"(setv p 1 ", ")"},           {"(- (vec p 1) ", ")"},
  };
  std::string open;
  std::string close;
  for (int k = 0; k < levels; ++k) {
    open += kForms[(k + shift) % 6][0];
    close += kForms[(k + shift) % 6][1];
  }
  return open + bottom + close;
}

std::string deep_program(int levels, const std::string& bottom, int shift = 0) {
  return "(let x p k zero)\n(def id (v) () v)\n"
         "(def main () () (do (set p (new 4)) (sys 1 " +
         deep_nest(levels, bottom, shift) + ") (sys 2 32) (sys 1 x) (sys 1 (vec p 200000))))\n";
}

// The step limit at every evaluation of a nest three pieces of code deep, so
// that the stop falls before, inside and after each boundary.
TEST(DeepNesting, EveryLimitAcrossPiecesOfNestedCode) {
  ScratchDirectory scratch;
  expect_same_at_every_limit(deep_program(450, "(id 7)").c_str(), scratch.file("nest.obj"));
}

// Whole runs: a long nest; nests whose bottom zeroes the code words of the
// outermost forms (id's code before them stays), so that every evaluation in progress is
// finished from Memory as it then is, across each piece of nested code with
// each kind of form as its parent; and the same cut by the step limit.
TEST(DeepNesting, WholeRunsAndCodeWrittenBelowTheNest) {
  const std::string zeroing =
      "(do (set k 8) (while (< k 60) (do (setv zero k 0) (set k (+ k 1)))))";
  std::vector<std::string> programs = {deep_program(3000, "(id 7)")};
  for (int shift = 0; shift < 6; ++shift) programs.push_back(deep_program(700, zeroing, shift));
  for (const std::string& source : programs) {
    for (std::int64_t limit : {kStepLimit, std::int64_t{2500}, std::int64_t{4321}}) {
      Compared c = compare_source(source, "", limit);
      EXPECT_SAME(c, source.substr(0, 80) + " with limit " + std::to_string(limit));
    }
  }
}

// Recursion through a body that nests about 1000 levels, until the depth
// limit stops it inside nested code; the three lengths put the limit at
// different places in the pieces, where a piece that would cross it is left
// to the reference walk.
TEST(DeepNesting, DepthLimitInsideNestedCode) {
  for (int levels : {997, 1000, 1003}) {
    std::string source = "(let x p)\n(def id (v) () v)\n(def f () () " +
                         deep_nest(levels, "(f)") +
                         ")\n(def main () () (do (set p (new 4)) (f)))\n";
    Compared c = compare_source(source, "");
    EXPECT_SAME(c, "levels " + std::to_string(levels));
    EXPECT_EQ(c.fast.output, "error: evaluation too deep\n") << levels;
  }
}

// The fast evaluator keeps every nesting on its own stacks: on a host stack
// of 4 MiB (the reference walk runs on 1 GiB) it evaluates the deepest
// expression a source can hold and a recursion through bodies 1000 levels
// deep up to the depth limit, as the reference walk does. Walking the
// recursion on the host would take 250000 nested calls, several times that
// stack in any build; the compiler of the flat form nests at most some 200
// calls, which even an unoptimised sanitizer build holds.
TEST(DeepNesting, FastEvaluatorNeedsLittleHostStack) {
  const int levels = 16657;
  std::string recursion = "(def f () () ";
  for (int k = 0; k < 1000; ++k) recursion += "(+ 1 ";
  recursion += "(f)" + std::string(1000, ')') + ")\n(def main () () (f))\n";
  std::string nest = "(def main () () (sys 1 ";
  for (int k = 0; k < levels; ++k) nest += "(-";
  nest += " 1" + std::string(levels, ')') + "))";
  ScratchDirectory scratch;
  std::string object = scratch.file("deepest.obj");
  for (const std::string& source : {nest, recursion}) {
    ASSERT_EQ(compile_source(source, object), 0);
    Compared c;
    c.reference = run_object(object, "", false, kStepLimit);
    c.fast = run_object(object, "", true, kStepLimit, std::size_t{4} << 20);
    EXPECT_SAME(c, source.substr(0, 40));
    EXPECT_NE(c.fast.status, -1);
  }
}

// --- Generated programs ------------------------------------------------------

TEST(Generated, SourcePrograms) {
  ScratchDirectory scratch;
  std::string object = scratch.file("generated.obj");
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    bool self_modifying = seed % 3 == 0;
    std::string source = generate_source(seed, self_modifying);
    ASSERT_EQ(compile_source(source, object), 0) << source;
    Compared c = compare_object(object, kDefaultInput, 400000);
    EXPECT_SAME(c, "seed " + std::to_string(seed) + ":\n" + source);
  }
}

TEST(Generated, CodeTrees) {
  ScratchDirectory scratch;
  std::string object = scratch.file("tree.obj");
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::string text = generate_object(seed);
    write_file(object, text);
    Compared c = compare_object(object, kDefaultInput, 20000);
    EXPECT_SAME(c, "seed " + std::to_string(seed) + ":\n" + text);
  }
}

}  // namespace
}  // namespace varlok::differential
