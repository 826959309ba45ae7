// Tests of the machine: checked reads, the stack and heap limits, every
// opcode, the frame protocol and the fatal errors of evaluation.
#include "simulator/machine.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "tests/simulator/harness.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "common/output.h"

namespace varlok::simulator {
namespace {

using harness::evaluate_tree;
using harness::fixture;
using harness::lit;
using harness::Trees;
using harness::word_of;

// Evaluates small trees built in Memory and checks the value, the output, the exit status and the
// global machine state left behind. Memory, SP, FP, heap_top and step_counter are shared globals,
// so SetUp resets them before a test, and the table-driven tree tests reset them again before each
// case. A fatal error arrives as a ProgramExit exception: ending_of catches it for direct calls,
// and evaluate_tree reports it as an exit status. Trees must be built after a reset, because they
// occupy the same Memory.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_simulator(); }
  // The step limit test lowers this global, so it is put back here; otherwise later tests, such as
  // the long countdown, could stop too early.
  void TearDown() override { step_limit = kStepLimit; }
};

struct Ending {
  std::string output;
  int status;
};

// Runs an operation that must end the program.
Ending ending_of(const std::function<void()>& operation) {
  // Status -1 remains if the operation returns normally, so it can't be mistaken for the 1 of a
  // fatal error.
  Ending e{"", -1};
  capture_output(&e.output);
  try {
    operation();
  } catch (const ProgramExit& exit) {
    e.status = exit.status;
  }
  // The capture points into the local e, so it has to end before e goes out of scope.
  capture_output(nullptr);
  return e;
}

TEST_F(MachineTest, HeadAndTailAcceptIndexesBelow100000) {
  // A pair keeps its head at its index and its tail one word later. The highest index, 99999,
  // therefore takes its tail from Memory[100000].
  Memory[99999] = 11;
  Memory[100000] = 12;
  EXPECT_EQ(head_of(0), 0);
  EXPECT_EQ(tail_of(0), 0);
  EXPECT_EQ(head_of(99999), 11);
  EXPECT_EQ(tail_of(99999), 12);
  // An element beyond the end of a list reads as nil.
  Trees t;
  // The list has one pair with tail 0, and index 0 reads as 0 on both sides, so the second and
  // third elements are 0 and not an error.
  Word l = t.list({lit(1)});
  EXPECT_EQ(first_of(l), lit(1));
  EXPECT_EQ(second_of(l), 0);
  EXPECT_EQ(third_of(l), 0);
}

TEST_F(MachineTest, HeadAndTailRefuseOtherIndexes) {
  // The extreme values matter because a tail lies at index + 1: for INT_MAX that sum would
  // overflow, so the index has to be tested before it is used.
  const std::function<void()> reads[] = {
      [] { head_of(100000); }, [] { head_of(-1); },      [] { tail_of(100000); },
      [] { tail_of(-1); },     [] { head_of(INT_MIN); }, [] { tail_of(INT_MAX); },
  };
  for (const auto& read : reads) {
    Ending e = ending_of(read);
    EXPECT_EQ(e.output, "error: access memory out of bound\n");
    EXPECT_EQ(e.status, 1);
  }
}

TEST_F(MachineTest, PushWordFillsTheStackUpTo109999) {
  // SP names the last word in use, and a push raises it before storing. From 109998 the 5 lands in
  // 109999; the next push would need 110000 and is refused.
  SP = 109998;
  push_word(5);
  EXPECT_EQ(SP, 109999);
  EXPECT_EQ(Memory[109999], 5);
  Ending e = ending_of([] { push_word(6); });
  EXPECT_EQ(e.output, "error: stack overflow\n");
  EXPECT_EQ(e.status, 1);
}

TEST_F(MachineTest, AllocMemoryTestsHeapTopBeforeGranting) {
  heap_top = 500;
  // A request for 0 words returns the current top and moves nothing.
  EXPECT_EQ(alloc_memory(0), 500);
  EXPECT_EQ(heap_top, 500);
  EXPECT_EQ(alloc_memory(10), 500);
  EXPECT_EQ(heap_top, 510);

  // The top is what gets tested, not the size of the request. At 99994 a block of 100 words is
  // still granted and moves the top to 100094, after which even a request for 0 words fails.
  heap_top = 99994;
  EXPECT_EQ(alloc_memory(100), 99994);
  EXPECT_EQ(heap_top, 100094);
  Ending e = ending_of([] { alloc_memory(0); });
  EXPECT_EQ(e.output, "error: out of memory\n");
  EXPECT_EQ(e.status, 1);

  // This is the lowest refused top, one above the last granted one.
  heap_top = 99995;
  EXPECT_EQ(ending_of([] { alloc_memory(1); }).output, "error: out of memory\n");
}

// The state every opcode case starts from: a frame at FP 100010 whose slot 1
// (distance 1) holds the block base 2000 and slot 2 holds 42; globals at 1000
// (block base 3000), 1001 (77) and 1100 (a counter at 4).
void prepare_opcode_state() {
  reset_simulator();
  // Slot n lies at FP - n, so slot 1 is Memory[100009] and slot 2 is Memory[100008].
  SP = FP = 100010;
  Memory[100009] = 2000;
  Memory[100008] = 42;
  Memory[1000] = 3000;
  Memory[1001] = 77;
  Memory[1100] = 4;
  // The two blocks hold different marks, 23 at 2000 + 3 and 32 at 3000 + 2, so the value a case
  // reads shows which base was used.
  Memory[2003] = 23;
  Memory[3002] = 32;
  heap_top = 500;
}

// The tree is a builder and not a finished word, so that it is written to Memory after the state
// has been prepared. A case that names no output must print nothing, and after holds extra checks
// of the state left behind.
struct OpcodeCase {
  const char* name;
  std::function<Word(Trees&)> tree;
  Word value;
  std::string output = "";
  std::function<void()> after = [] {};
};

TEST_F(MachineTest, EvaluatesEachOpcode) {
  // A literal keeps 24 bits, so lit(-5) evaluates to 16777211. Negative operands are therefore
  // computed as 0 - n.
  auto neg = [](Trees& t, int n) { return t.op(OpSub, {lit(0), lit(n)}); };
  // -2147483648 is too wide for a literal as well, so it is made by shifting 1 into the sign bit.
  auto int_min = [](Trees& t) { return t.op(OpShl, {lit(1), lit(31)}); };
  const OpcodeCase cases[] = {
      {"nil", [](Trees&) { return 0; }, 0},
      {"(+ 2 3)",
       [](Trees& t) {
         return t.op(OpAdd, {lit(2), lit(3)});
       },
       5},
      {"+ wraps",
       [&](Trees& t) {
         // The subtraction already wraps, from -2147483648 to 2147483647; adding 1 then wraps back
         // to INT_MIN.
         Word max = t.op(OpSub, {int_min(t), lit(1)});
         return t.op(OpAdd, {max, lit(1)});
       },
       INT_MIN},
      {"(- 1 2)",
       [](Trees& t) {
         return t.op(OpSub, {lit(1), lit(2)});
       },
       -1},
      {"- wraps",
       [&](Trees& t) {
         return t.op(OpSub, {int_min(t), lit(1)});
       },
       INT_MAX},
      {"(* 6 7)",
       [](Trees& t) {
         return t.op(OpMul, {lit(6), lit(7)});
       },
       42},
      {"* keeps the low 32 bits",
       [](Trees& t) {
         // 65536 * 65537 is 4295032832, which is 2^32 + 65536, so 65536 is left in the low 32
         // bits.
         return t.op(OpMul, {lit(65536), lit(65537)});
       },
       65536},
      {"(/ 7 2)",
       [](Trees& t) {
         return t.op(OpDiv, {lit(7), lit(2)});
       },
       3},
      {"-7 / 2",
       [&](Trees& t) {
         // The quotient -3.5 is cut toward zero to -3; rounding down would give -4.
         return t.op(OpDiv, {neg(t, 7), lit(2)});
       },
       -3},
      {"7 / -2",
       [&](Trees& t) {
         return t.op(OpDiv, {lit(7), neg(t, 2)});
       },
       -3},
      {"-2147483648 / -1",
       [&](Trees& t) {
         // The true quotient 2147483648 does not fit in 32 bits. In C++ a plain signed division
         // here is undefined, so the machine must yield the wrapped INT_MIN by other means.
         return t.op(OpDiv, {int_min(t), neg(t, 1)});
       },
       INT_MIN},
      {"(= 3 3)",
       [](Trees& t) {
         return t.op(OpEq, {lit(3), lit(3)});
       },
       1},
      {"(= 3 4)",
       [](Trees& t) {
         return t.op(OpEq, {lit(3), lit(4)});
       },
       0},
      {"(< 1 2)",
       [](Trees& t) {
         return t.op(OpLt, {lit(1), lit(2)});
       },
       1},
      {"(< 2 1)",
       [](Trees& t) {
         return t.op(OpLt, {lit(2), lit(1)});
       },
       0},
      {"< is signed",
       [&](Trees& t) {
         // Compared as unsigned, -1 would be 4294967295 and the result would be 0.
         return t.op(OpLt, {neg(t, 1), lit(0)});
       },
       1},
      {"(> 2 1)",
       [](Trees& t) {
         return t.op(OpGt, {lit(2), lit(1)});
       },
       1},
      {"(> 1 2)",
       [](Trees& t) {
         return t.op(OpGt, {lit(1), lit(2)});
       },
       0},
      {"> is signed",
       [&](Trees& t) {
         return t.op(OpGt, {lit(0), neg(t, 1)});
       },
       1},
      {"(& 12 10)",
       [](Trees& t) {
         return t.op(OpAnd, {lit(12), lit(10)});
       },
       8},
      {"-8 >> 1",
       [&](Trees& t) {
         // The sign bit is copied in from the left. A shift that filled with zeros would give
         // 2147483644.
         return t.op(OpShr, {neg(t, 8), lit(1)});
       },
       -4},
      {"(>> 16 33)",
       [](Trees& t) {
         // The low five bits of the shift count are what matters: 33 acts as 1, and 16 >> 1 is 8.
         // By the same rule a count of 32 acts as 0.
         return t.op(OpShr, {lit(16), lit(33)});
       },
       8},
      {"(<< 1 31)",
       [](Trees& t) {
         return t.op(OpShl, {lit(1), lit(31)});
       },
       INT_MIN},
      {"(<< 1 32)",
       [](Trees& t) {
         return t.op(OpShl, {lit(1), lit(32)});
       },
       1},
      {"the left operand is evaluated first",
       [](Trees& t) {
         // Both operands print a digit and yield 0, so the sum says nothing about order; the
         // output "12" does.
         return t.op(OpAdd, {t.op_with(OpSys, 1, {lit(1)}), t.op_with(OpSys, 1, {lit(2)})});
       },
       0, "12"},
      {"lit keeps 24 bits", [](Trees&) { return lit(-5); }, 16777211},
      {"str", [](Trees&) { return word_of(OpStr, 1234); }, 1234},
      {"(if 1 10 20)",
       [](Trees& t) {
         return t.op(OpIf, {lit(1), lit(10), lit(20)});
       },
       10},
      {"(if 0 10 20)",
       [](Trees& t) {
         return t.op(OpIf, {lit(0), lit(10), lit(20)});
       },
       20},
      {"(if 0 10)",
       [](Trees& t) {
         // The missing third argument reads as nil, which evaluates to 0.
         return t.op(OpIf, {lit(0), lit(10)});
       },
       0},
      {"if: any non-zero is true",
       [&](Trees& t) {
         return t.op(OpIf, {neg(t, 1), lit(10), lit(20)});
       },
       10},
      {"(while 0 5)",
       [](Trees& t) {
         return t.op(OpWhile, {lit(0), lit(5)});
       },
       0},
      {"while yields its last body value",
       [](Trees& t) {
         // The condition lowers the counter in 1100 from 4 and yields the new value: 3, 2, 1, then
         // 0, which ends the loop. The body adds the counter to 1101 and yields the running sum 3,
         // 5, 6, so the loop's value is 6.
         Word down = t.op_with(OpSt, 1100, {t.op(OpSub, {word_of(OpLd, 1100), lit(1)})});
         Word sum =
             t.op_with(OpSt, 1101, {t.op(OpAdd, {word_of(OpLd, 1101), word_of(OpLd, 1100)})});
         return t.op(OpWhile, {down, sum});
       },
       6, "", [] { EXPECT_EQ(Memory[1100], 0); }},
      {"(do)", [](Trees& t) { return t.op(OpDo, {}); }, 0},
      {"(do 1 2 3)",
       [](Trees& t) {
         return t.op(OpDo, {lit(1), lit(2), lit(3)});
       },
       3},
      {"(new 10)", [](Trees& t) { return t.op(OpNew, {lit(10)}); }, 500, "",
       [] { EXPECT_EQ(heap_top, 510); }},
      {"get.1", [](Trees&) { return word_of(OpGet, 1); }, 2000},
      {"get.2", [](Trees&) { return word_of(OpGet, 2); }, 42},
      {"(put.2 7)", [](Trees& t) { return t.op_with(OpPut, 2, {lit(7)}); }, 7, "",
       [] { EXPECT_EQ(Memory[100008], 7); }},
      {"(ldx.1 3)", [](Trees& t) { return t.op_with(OpLdx, 1, {lit(3)}); }, 23},
      {"(stx.1 4 99)",
       [](Trees& t) {
         // The address is base 2000 plus index 4, and the stored value is also the value of the
         // expression.
         return t.op_with(OpStx, 1, {lit(4), lit(99)});
       },
       99, "", [] { EXPECT_EQ(Memory[2004], 99); }},
      {"ldx reads its base after the index",
       [](Trees& t) {
         // The index expression first changes slot 1 to 3000 and then yields 2. Reading the base
         // afterwards finds the 32 in Memory[3002]; a base read beforehand would lead to
         // Memory[2002].
         Word index = t.op(OpDo, {t.op_with(OpPut, 1, {lit(3000)}), lit(2)});
         return t.op_with(OpLdx, 1, {index});
       },
       32},
      {"stx reads its base after the value",
       [](Trees& t) {
         // Evaluating the value moves the base to 3000 and yields 3000, so the word goes to 3000 +
         // 0 and not to 2000.
         return t.op_with(OpStx, 1, {lit(0), t.op_with(OpPut, 1, {lit(3000)})});
       },
       3000, "", [] { EXPECT_EQ(Memory[3000], 3000); }},
      {"ld.1001", [](Trees&) { return word_of(OpLd, 1001); }, 77},
      {"(st.1001 8)", [](Trees& t) { return t.op_with(OpSt, 1001, {lit(8)}); }, 8, "",
       [] { EXPECT_EQ(Memory[1001], 8); }},
      {"(ldy.1000 2)", [](Trees& t) { return t.op_with(OpLdy, 1000, {lit(2)}); }, 32},
      {"(sty.1000 1 55)",
       [](Trees& t) {
         return t.op_with(OpSty, 1000, {lit(1), lit(55)});
       },
       55, "", [] { EXPECT_EQ(Memory[3001], 55); }},
      {"ldy reads its base after the index",
       [](Trees& t) {
         // Here the base moves from 3000 to 2000 before it is read, so index 3 finds the 23 in
         // Memory[2003].
         Word index = t.op(OpDo, {t.op_with(OpSt, 1000, {lit(2000)}), lit(3)});
         return t.op_with(OpLdy, 1000, {index});
       },
       23},
      {"sty reads its base after the value",
       [](Trees& t) {
         return t.op_with(OpSty, 1000, {lit(0), t.op_with(OpSt, 1000, {lit(2000)})});
       },
       2000, "", [] { EXPECT_EQ(Memory[2000], 2000); }},
      {"(sys.1 (- 0 5))", [&](Trees& t) { return t.op_with(OpSys, 1, {neg(t, 5)}); }, 0, "-5"},
      {"call.0 pushes its arguments and yields 0",
       [](Trees& t) {
         // Callee 0 is nil, so no function header pops the arguments. Both stay on the stack and
         // SP ends two words higher, at 100012.
         return t.op_with(OpCall, 0, {lit(5), lit(6)});
       },
       0, "",
       [] {
         EXPECT_EQ(SP, 100012);
         EXPECT_EQ(Memory[100011], 5);
         EXPECT_EQ(Memory[100012], 6);
       }},
      {"a bare + reads no arguments", [](Trees&) { return word_of(OpAdd); }, 0},
      {"a bare if reads no arguments", [](Trees&) { return word_of(OpIf); }, 0},
  };
  for (const OpcodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The state comes first, because the reset would otherwise touch the tree just built.
    prepare_opcode_state();
    Trees trees;
    Word tree = c.tree(trees);
    harness::Evaluation e = evaluate_tree(tree);
    EXPECT_FALSE(e.exit_status.has_value());
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.output, c.output);
    // Runs before the next case resets the machine, while this case's writes are still in Memory.
    c.after();
  }
}

TEST_F(MachineTest, StopsOnOpcodesWithoutAnOperation) {
  // Kept in a named string because the table below stores a pointer to its characters.
  const std::string kUnknownAfterTable = std::to_string(kOpcodeEnd) + " error: unknown op\n\n";
  struct Case {
    Word head;
    const char* output;
  };
  const Case cases[] = {
      {0, "0 error: unknown op\n\n"},  // a nil head
      {2, "0 error: unknown op\n\n"},  // a pair reference as head
      {word_of(0), "0 error: unknown op\n\n"},
      {word_of(4), "4 error: unknown op\n\n"},
      {word_of(21), "21 error: unknown op\n\n"},
      {word_of(22), "22 error: unknown op\n\n"},
      {word_of(23), "23 error: unknown op\n\n"},
      {word_of(24), "24 error: unknown op\n\n"},
      {word_of(29), "29 error: unknown op\n\n"},
      {word_of(31), "31 error: unknown op\n\n"},
      // The first number above the table.
      {word_of(kOpcodeEnd), kUnknownAfterTable.c_str()},
      {word_of(127, 5), "127 error: unknown op\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    reset_simulator();
    // Building from index 10 keeps the tested pair apart from index 2, which one case uses as its
    // head; otherwise that pair would refer to itself.
    Trees t(10);
    harness::Evaluation e = evaluate_tree(t.pair(c.head, 0));
    EXPECT_EQ(e.output, c.output);
    EXPECT_EQ(e.exit_status, 1);
  }
}

TEST_F(MachineTest, DivisionByZeroIsAFatalError) {
  Trees t;
  harness::Evaluation e = evaluate_tree(t.op(OpDiv, {lit(1), lit(0)}));
  EXPECT_EQ(e.output, "error: division by zero\n");
  EXPECT_EQ(e.exit_status, 1);
}

TEST_F(MachineTest, EveryEvaluationCountsAStep) {
  // Even nil costs a step. The tree below adds five more, two additions and three literals, which
  // makes 6.
  evaluate(0);
  EXPECT_EQ(step_counter, 1);
  Trees t;
  evaluate(t.op(OpAdd, {lit(1), t.op(OpAdd, {lit(2), lit(3)})}));
  EXPECT_EQ(step_counter, 6);
}

// The first step_limit + 1 evaluations of a run proceed; the next one stops.
TEST_F(MachineTest, StepLimitAllowsExactlyLimitPlusOneEvaluations) {
  step_limit = 5;
  // With a limit of 5 these six evaluations pass, and the seventh stops the run.
  for (int k = 0; k < 6; ++k) evaluate(0);
  Ending e = ending_of([] { evaluate(0); });
  EXPECT_EQ(e.output, "error: infinite loop\n\n");
  EXPECT_EQ(e.status, 1);

  // A tree of five evaluations: (+ 1 (+ 2 3)).
  for (int limit : {4, 3}) {
    SCOPED_TRACE(::testing::Message() << "limit " << limit);
    // The steps counted above must be cleared first. Five evaluations then just fit a limit of 4,
    // while a limit of 3 stops the fifth.
    reset_simulator();
    step_limit = limit;
    Trees t;
    harness::Evaluation run = evaluate_tree(t.op(OpAdd, {lit(1), t.op(OpAdd, {lit(2), lit(3)})}));
    if (limit == 4) {
      EXPECT_EQ(run.value, 6);
      EXPECT_FALSE(run.exit_status.has_value());
    } else {
      EXPECT_EQ(run.output, "error: infinite loop\n\n");
      EXPECT_EQ(run.exit_status, 1);
    }
  }
}

TEST_F(MachineTest, CountdownFixtureTakesExactly100000001Steps) {
  harness::Run run = harness::run_varlok({fixture("countdown_100000001_steps.obj")});
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.status, 0);
  // The fixture runs inside this process, so the global counter can still be read afterwards. It
  // ends on the last count that the limit lets through.
  EXPECT_EQ(step_counter, kStepLimit + 1);
}

TEST_F(MachineTest, NestingBeyondTheHostLimitIsAFatalError) {
  // (do (do (do ...))) without end: a pair whose only argument is itself.
  Memory[2] = word_of(OpDo);
  // The argument list at 4 has the pair at 2 as its element and ends in 0, so evaluating the pair
  // evaluates itself again one level deeper. The depth check has to fire before the host's own
  // stack runs out.
  Memory[3] = 4;
  Memory[4] = 2;
  Memory[5] = 0;
  harness::Evaluation e = evaluate_tree(2);
  EXPECT_EQ(e.output, "error: evaluation too deep\n");
  EXPECT_EQ(e.exit_status, 1);
}

// The frame shape of a relocated header: H = slot_count + 1 - arg_count in
// bits 8-23, L = slot_count + 1 in bits 0-7.
TEST_F(MachineTest, FrameProtocolWithArgumentsAndLocals) {
  harness::Run run = harness::run_varlok({fixture("frame_two_args_one_local.obj")});
  EXPECT_EQ(run.output, "10 3 7\n");
  EXPECT_EQ(run.status, 0);
  // 0x204 has H 2 and L 4: three slots, of which 4 - 2 = 2 are arguments. 0x101 has neither
  // arguments nor locals.
  EXPECT_EQ(Memory[52], word_of(OpFun, 0x204));
  EXPECT_EQ(Memory[62], word_of(OpFun, 0x101));
  // Entering a function puts FP at SP + H and saves the old FP there; leaving sets SP to FP - L.
  // For f, SP is 100003 after two pushes, FP becomes 100005, and SP returns to 100001. Popping
  // doesn't clear Memory, so the old frame can still be inspected here.
  EXPECT_EQ(Memory[100001], 100000);  // main's saved FP
  EXPECT_EQ(Memory[100002], 10);      // first argument
  EXPECT_EQ(Memory[100003], 3);       // second argument
  EXPECT_EQ(Memory[100004], 7);       // the local
  EXPECT_EQ(Memory[100005], 100001);  // f's saved FP: main's FP
  EXPECT_EQ(SP, 100000);
  EXPECT_EQ(FP, 100000);
}

TEST_F(MachineTest, FunPopsWhatItsHeaderSaysNotWhatWasPushed) {
  // A function of one parameter and no locals (H 1, L 2) called with three
  // values: the frame lies two words higher and SP ends two words higher.
  Trees t;
  Word def = t.pair(word_of(OpFun, 0x102), t.list({word_of(OpGet, 1)}));
  // Three pushes raise SP to 100003 and H 1 puts FP at 100004, so slot 1 is Memory[100003], the
  // last value, 9. Leaving subtracts L 2, which gives SP 100002.
  harness::Evaluation e = evaluate_tree(t.op_with(OpCall, def, {lit(7), lit(8), lit(9)}));
  EXPECT_EQ(e.value, 9);
  EXPECT_EQ(SP, 100002);
  EXPECT_EQ(FP, 100000);
}

TEST_F(MachineTest, FrameWordsOutsideMemoryAreFatalErrors) {
  struct Case {
    const char* name;
    Word sp;
    std::function<Word(Trees&)> tree;
    const char* output;
  };
  // The first case puts the saved FP at 109999 + 1 = 110000, one past the last stack word. The
  // second would put it at 100000 + 65535 = 165535.
  const Case cases[] = {
      {"a saved-FP word at 110000", 109999,
       [](Trees& t) { return t.pair(word_of(OpFun, 0x101), t.list({lit(1)})); },
       "error: stack overflow\n"},
      {"a frame 65535 words high", 100000,
       [](Trees& t) { return t.pair(word_of(OpFun, 0xFFFF01), t.list({lit(1)})); },
       "error: stack overflow\n"},
      {"a body that overwrites its saved FP", 100000,
       [](Trees& t) {
         // Slot 0 is the saved FP itself. The inner function returns with FP set to 16777215, and
         // the outer one then has to find its own saved FP through that value.
         Word inner = t.pair(word_of(OpFun, 0x101), t.list({t.op_with(OpPut, 0, {lit(16777215)})}));
         return t.pair(word_of(OpFun, 0x101), t.list({inner}));
       },
       "error: access memory out of bound\n"},
      {"a local far below Memory", 100000, [](Trees&) { return word_of(OpGet, 16777215); },
       "error: access memory out of bound\n"},
      {"a block index beyond Memory", 100000,
       [](Trees& t) {
         return t.op_with(OpStx, 1, {lit(16777215), lit(1)});
       },
       "error: access memory out of bound\n"},
      {"a global index beyond Memory", 100000, [](Trees&) { return word_of(OpLd, 16777215); },
       "error: access memory out of bound\n"},
      {"a negative block index", 100000,
       [](Trees& t) {
         // The global at 1000 is 0 after the reset, so base plus index is -1, just below Memory.
         return t.op_with(OpLdy, 1000, {t.op(OpSub, {lit(0), lit(1)})});
       },
       "error: access memory out of bound\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_simulator();
    // Set after the reset, which would otherwise undo the case's own stack position.
    SP = FP = c.sp;
    Trees t;
    harness::Evaluation e = evaluate_tree(c.tree(t));
    EXPECT_EQ(e.output, c.output);
    EXPECT_EQ(e.exit_status, 1);
  }
}

}  // namespace
}  // namespace varlok::simulator
