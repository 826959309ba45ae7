// Deep but legal programs run to their normal end.
//
// The simulated stack holds 100001 to 109999. A function of one parameter
// takes two words per call (the argument and the saved frame pointer) below
// a main without slots, which takes one: 4999 nested calls fit, the 5000th
// push is "stack overflow". A function without parameters or locals takes
// one word per call: 9998 nested calls fit. Either way the host stack must
// hold the evaluation, which nests several levels per call. The deepest
// expression a 49998-byte source can hold nests 16657 lists; it compiles,
// prints its listing and evaluates.
#include <gtest/gtest.h>

#include <string>

#include "tests/reliability/built_programs.h"

namespace varlok::reliability {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

struct CompiledRun {
  ProcessResult compiled;
  ProcessResult ran;
};

CompiledRun compile_and_run(const std::string& source) {
  ScratchDirectory dir;
  CompiledRun r;
  r.compiled = run_process(compiler_path(), {}, source, dir.path());
  if (r.compiled.status == 0) r.ran = run_process(simulator_path(), {"a.obj"}, "", dir.path());
  return r;
}

// Calls a one-parameter function nested depth times, counting on the way back.
std::string one_parameter_recursion(int depth) {
  return "(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n"
         "(def main () () (sys 1 (f " +
         std::to_string(depth - 1) + ")))\n";
}

// The same without parameters: a global counts down.
std::string no_parameter_recursion(int depth) {
  return "(let n)\n"
         "(def f () () (if (= n 0) 0 (do (set n (- n 1)) (+ 1 (f)))))\n"
         "(def main () () (do (set n " +
         std::to_string(depth - 1) + ") (sys 1 (f))))\n";
}

struct DepthCase {
  const char* name;
  std::string (*program)(int depth);
  int deepest;  // nested calls that still fit
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class DeepestRecursion : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DeepestRecursion, RunsToItsEndAndOneMoreCallOverflows) {
  const DepthCase& c = GetParam();
  CompiledRun deepest = compile_and_run(c.program(c.deepest));
  ASSERT_EQ(deepest.compiled.status, 0) << deepest.compiled.output;
  EXPECT_EQ(deepest.ran.status, 0);
  EXPECT_EQ(deepest.ran.output, std::to_string(c.deepest - 1));
  EXPECT_EQ(deepest.ran.errors, "");

  CompiledRun beyond = compile_and_run(c.program(c.deepest + 1));
  ASSERT_EQ(beyond.compiled.status, 0) << beyond.compiled.output;
  EXPECT_EQ(beyond.ran.status, 1);
  EXPECT_EQ(beyond.ran.output, "error: stack overflow\n");
  EXPECT_EQ(beyond.ran.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Stack, DeepestRecursion,
                         ::testing::Values(DepthCase{"OneParameter", one_parameter_recursion, 4999},
                                           DepthCase{"NoParameter", no_parameter_recursion, 9998}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each level of this recursion nests 63 evaluations: the call, the header,
// the if and 60 + around the recursive call. 3968 levels fit under the
// 250000 nested evaluations, the next one stops, while the stack would hold
// 4999 levels.
std::string wide_recursion(int depth) {
  std::string call = "(f (- n 1))";
  for (int k = 0; k < 60; ++k) call = "(+ 1 " + call + ")";
  return "(def f (n) () (if (= n 0) 0 " + call + "))\n(def main () () (sys 1 (f " +
         std::to_string(depth) + ")))\n";
}

TEST(DeepestNesting, ReachesItsBoundBeforeTheStackIsFull) {
  CompiledRun deepest = compile_and_run(wide_recursion(3968));
  ASSERT_EQ(deepest.compiled.status, 0) << deepest.compiled.output;
  EXPECT_EQ(deepest.ran.status, 0);
  EXPECT_EQ(deepest.ran.output, std::to_string(60 * 3968));
  EXPECT_EQ(deepest.ran.errors, "");

  CompiledRun beyond = compile_and_run(wide_recursion(3969));
  EXPECT_EQ(beyond.ran.status, 1);
  EXPECT_EQ(beyond.ran.output, "error: evaluation too deep\n");
  EXPECT_EQ(beyond.ran.errors, "");
}

// The same recursion after main has written into its own code (its fun
// header, with the word it holds): from then on everything is evaluated by
// the plain recursive walk, which nests on the host's stack 250000 deep.
TEST(DeepestNesting, ReachesItsBoundInThePlainWalk) {
  auto program = [](int header) {
    std::string source = wide_recursion(3969);
    std::size_t call = source.find("(sys 1 (f");
    return "(let zero)\n" + source.substr(0, call) + "(do (setv zero " +
           std::to_string(header) + " (vec zero " + std::to_string(header) + ")) " +
           source.substr(call, source.size() - call - 2) + "))\n";
  };
  // The header is the last pair; its index does not depend on the digits.
  ScratchDirectory dir;
  ASSERT_EQ(run_process(compiler_path(), {}, program(0), dir.path()).status, 0);
  std::string object = read_file(dir.path() + "/a.obj");
  int header = std::stoi(object.substr(object.find(' ') + 1));
  CompiledRun r = compile_and_run(program(header));
  ASSERT_EQ(r.compiled.status, 0) << r.compiled.output;
  EXPECT_EQ(r.ran.status, 1);
  EXPECT_EQ(r.ran.output, "error: evaluation too deep\n");
  EXPECT_EQ(r.ran.errors, "");
}

TEST(DeepestExpression, CompilesListsAndEvaluates) {
  // Three bytes per level, "(-" and ")": (- (- ... (- 1) ...)) is 1.
  const int levels = 16657;
  std::string source =
      "(def main () () (sys 1 " + repeat("(-", levels) + " 1" + repeat(")", levels) + "))";
  ASSERT_EQ(source.size(), 49998u);
  CompiledRun r = compile_and_run(source);
  EXPECT_EQ(r.compiled.status, 0);
  EXPECT_EQ(r.compiled.output, "main\n(fun.0.0 (sys.1 " + repeat("(- ", levels) + "lit.1 " +
                                   repeat(")", levels) + "))\n");
  EXPECT_EQ(r.compiled.errors, "");
  EXPECT_EQ(r.ran.status, 0);
  EXPECT_EQ(r.ran.output, "1");
  EXPECT_EQ(r.ran.errors, "");
}

}  // namespace
}  // namespace varlok::reliability
