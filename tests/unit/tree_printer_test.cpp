// Tests of the tree printer: the print form of every opcode, the shapes of
// lists, and the simulator's bounds and size checks while printing.
#include "common/tree_printer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "simulator/machine.h"
#include "common/output.h"
#include "common/word.h"

namespace varlok {
namespace {

struct Cycle {};

// Reads pairs from a plain array, as the compiler reads its code heap.
Word cells[kPairIndexLimit + 2];
struct ArrayReader {
  static Word head(Word i) { return cells[i]; }
  static Word tail(Word i) { return cells[i + 1]; }
  [[noreturn]] static void cycle() { throw Cycle{}; }
};

struct Cell {
  Word index, head, tail;
};

std::string printed(Word root, const std::vector<Cell>& pairs) {
  for (Word& w : cells) w = 0;
  for (const Cell& c : pairs) {
    cells[c.index] = c.head;
    cells[c.index + 1] = c.tail;
  }
  std::string out;
  capture_output(&out);
  print_tree<ArrayReader>(root);
  capture_output(nullptr);
  return out;
}

Word ins(int opcode, int operand = 0) { return make_instruction(opcode, operand); }

TEST(TreePrinter, PrintsShapes) {
  const Word lit1 = ins(OpLit, 1), lit2 = ins(OpLit, 2), get1 = ins(OpGet, 1);
  struct Case {
    const char* name;
    Word root;
    std::vector<Cell> pairs;
    std::string expected;
  };
  const Case cases[] = {
      {"nil", 0, {}, ""},
      {"a lone instruction word", ins(OpLit, 5), {}, "lit.5 "},
      {"a pair of two nils", 2, {{2, 0, 0}}, "()"},
      {"a nil element leaves no trace", 2, {{2, 0, 4}, {4, lit1, 0}}, "(lit.1 )"},
      {"an element without mnemonic", 2, {{2, ins(kOpcodeEnd), 4}, {4, lit1, 0}}, "(lit.1 )"},
      {"a tail that is an instruction word", 2, {{2, lit1, lit2}}, "(lit.1 lit.2 )"},
      {"nested lists side by side",
       2,
       {{2, 4, 6}, {4, ins(OpAdd), 0}, {6, 8, 0}, {8, ins(OpSub), 0}},
       "((+ )(- ))"},
      {"a pair at an odd index", 3, {{3, lit1, 0}}, "(lit.1 )"},
      {"fun operand 260", ins(OpFun, 260), {}, "fun.1.4 "},
      {"fun operand 0xFFFF01", ins(OpFun, 0xFFFF01), {}, "fun.65535.1 "},
      {"the word -1", -1, {}, ""},
      {"a negative number with a printed opcode", -1879048092, {}, "lit.100 "},
      // (fun.1.1 (if (< get.1 lit.2) lit.1 (* get.1 (call.18 (- get.1 lit.1)))))
      {"a compiled function",
       40,
       {{2, get1, 4},
        {4, lit2, 0},
        {6, ins(OpLt), 2},  // (< get.1 lit.2)
        {8, get1, 10},
        {10, lit1, 0},
        {12, ins(OpSub), 8},  // (- get.1 lit.1)
        {14, 12, 0},
        {16, ins(OpCall, 18), 14},  // (call.18 ...)
        {18, 16, 0},
        {20, get1, 18},
        {22, ins(OpMul), 20},  // (* get.1 ...)
        {24, 22, 0},
        {26, lit1, 24},
        {28, 6, 26},
        {30, ins(OpIf), 28},  // (if ...)
        {32, 30, 0},
        {40, ins(OpFun, 0x101), 32}},
       "(fun.1.1 (if (< get.1 lit.2 )lit.1 (* get.1 (call.18 (- get.1 lit.1 )))))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(c.root, c.pairs), c.expected);
  }
}

TEST(TreePrinter, PrintsEveryOpcodeByItsForm) {
  const std::map<int, std::string> forms = {
      {1, "if "},     {2, "while "},   {3, "do "},       {5, "new "},    {6, "+ "},
      {7, "- "},      {8, "* "},       {9, "/ "},        {10, "= "},     {11, "< "},
      {12, "> "},     {13, "call.7 "}, {14, "get.7 "},   {15, "put.7 "}, {16, "lit.7 "},
      {17, "ldx.7 "}, {18, "stx.7 "},  {19, "fun.0.7 "}, {20, "sys.7 "}, {25, "ld.7 "},
      {26, "st.7 "},  {27, "ldy.7 "},  {28, "sty.7 "},   {32, "str.7 "}, {33, "& "},
      {34, ">> "},    {35, "<< "},
  };
  for (int opcode = 0; opcode < 128; ++opcode) {
    SCOPED_TRACE(testing::Message() << "opcode " << opcode);
    auto it = forms.find(opcode);
    EXPECT_EQ(printed(ins(opcode, 7), {}), it == forms.end() ? "" : it->second);
  }
  EXPECT_EQ(printed(ins(OpFun, 0x204), {}), "fun.2.4 ");
  EXPECT_EQ(printed(ins(OpLit, 16777215), {}), "lit.16777215 ");
}

TEST(TreePrinter, PrintsDeepNestingInOrder) {
  const int depth = kPairIndexLimit / 2 - 1;  // pairs 2, 4, ..., 99998
  std::vector<Cell> pairs;
  for (int k = 1; k <= depth; ++k) pairs.push_back({2 * k, k < depth ? 2 * k + 2 : 0, 0});
  EXPECT_EQ(printed(2, pairs), std::string(depth, '(') + std::string(depth, ')'));
}

// A pair met again while it is still being printed (its list is not yet
// closed) is a cycle; the walk stops right there, after what it printed.
TEST(TreePrinter, StopsAtTheFirstPairMetTwiceOnItsOwnPath) {
  const Word lit1 = ins(OpLit, 1), lit2 = ins(OpLit, 2);
  struct Case {
    const char* name;
    Word root;
    std::vector<Cell> pairs;
    std::string printed_before;
  };
  const Case cases[] = {
      {"a tail back to the pair itself", 2, {{2, lit1, 2}}, "(lit.1 "},
      {"a head back to the pair itself", 2, {{2, 2, 0}}, "(("},
      {"a tail back to the first of three",
       2,
       {{2, lit1, 4}, {4, lit2, 6}, {6, lit1, 2}},
       "(lit.1 lit.2 lit.1 "},
      {"a nested list back to its owner", 2, {{2, 4, 0}, {4, lit1, 6}, {6, 2, 0}}, "((lit.1 ("},
      {"a nested list back to an element before its owner",
       2,
       {{2, lit1, 4}, {4, 6, 0}, {6, lit2, 2}},
       "(lit.1 (lit.2 "},
      {"a cycle below a shared part",
       2,
       {{2, 6, 4}, {4, 6, 0}, {6, lit1, 8}, {8, 8, 0}},
       "((lit.1 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Word& w : cells) w = 0;
    for (const Cell& p : c.pairs) {
      cells[p.index] = p.head;
      cells[p.index + 1] = p.tail;
    }
    std::string out;
    capture_output(&out);
    EXPECT_THROW(print_tree<ArrayReader>(c.root), Cycle);
    capture_output(nullptr);
    EXPECT_EQ(out, c.printed_before);
  }
}

// Parts used more than once without a cycle print wherever they occur,
// also right after a print that stopped at a cycle.
TEST(TreePrinter, PrintsSharedPartsInFull) {
  const Word lit1 = ins(OpLit, 1), lit2 = ins(OpLit, 2);
  // (x x) with x = (lit.1 lit.2): two heads naming one list.
  EXPECT_EQ(printed(2, {{2, 6, 4}, {4, 6, 0}, {6, lit1, 8}, {8, lit2, 0}}),
            "((lit.1 lit.2 )(lit.1 lit.2 ))");
  // A list whose tail is a sublist also used as a head: (y lit.1 lit.2)
  // with y the tail (lit.1 lit.2) itself.
  EXPECT_EQ(printed(2, {{2, 4, 4}, {4, lit1, 6}, {6, lit2, 0}}), "((lit.1 lit.2 )lit.1 lit.2 )");
  for (Word& w : cells) w = 0;
  cells[2] = 2;
  std::string out;
  capture_output(&out);
  EXPECT_THROW(print_tree<ArrayReader>(2), Cycle);
  capture_output(nullptr);
  EXPECT_EQ(printed(2, {{2, 6, 4}, {4, 6, 0}, {6, lit1, 0}}), "((lit.1 )(lit.1 ))");
  // 17 levels, each pair's two elements the same subtree: 131072 leaves
  // from 18 pairs, far more pairs visited than exist.
  std::vector<Cell> tree = {{2, lit1, 0}};
  for (int level = 1; level <= 17; ++level) {
    Word below = 2 * level;
    tree.push_back({2 * level + 2, below, 2 * level + 100});
    tree.push_back({2 * level + 100, below, 0});
  }
  std::string expected = "(lit.1 )";
  for (int level = 1; level <= 17; ++level) expected = "(" + expected + expected + ")";
  EXPECT_EQ(printed(2 * 17 + 2, tree), expected);
}

// Printing through the simulator's checked reads.
struct MemoryCase {
  const char* name;
  std::vector<Cell> pairs;
  Word root;
  std::string expected;
};

TEST(TreePrinter, InTheSimulatorFailsOnPairsOutsideTheHeap) {
  using simulator::Memory;
  const Word lit1 = ins(OpLit, 1);
  const MemoryCase cases[] = {
      {"the word 100000", {}, 100000, "(error: access memory out of bound\n"},
      {"a tail pointing at 100000",
       {{2, lit1, 100000}},
       2,
       "(lit.1 error: access memory out of bound\n"},
      {"a head pointing at 100000",
       {{2, lit1, 4}, {4, 100000, 0}},
       2,
       "(lit.1 (error: access memory out of bound\n"},
      {"a cycle", {{2, lit1, 4}, {4, 2, 0}}, 2, "(lit.1 (error: tree has a cycle\n"},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    simulator::reset_machine();
    for (const Cell& p : c.pairs) {
      Memory[p.index] = p.head;
      Memory[p.index + 1] = p.tail;
    }
    std::string out;
    int status = -1;
    capture_output(&out);
    try {
      print_tree<simulator::MemoryReader>(c.root);
    } catch (const ProgramExit& e) {
      status = e.status;
    }
    capture_output(nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, c.expected);
  }
}

// Over a whole run the printer may read print_read_limit pairs; the next
// read stops the run, across as many prints as it takes.
TEST(TreePrinter, InTheSimulatorReadsAtMostTheRunsLimitOfPairs) {
  using simulator::Memory;
  simulator::reset_machine();
  const Word lit1 = ins(OpLit, 1);
  // (lit.1 lit.1 lit.1): three pairs each print.
  Memory[2] = lit1, Memory[3] = 4, Memory[4] = lit1, Memory[5] = 6, Memory[6] = lit1;
  simulator::print_read_limit = 7;
  std::string out;
  int status = -1;
  capture_output(&out);
  try {
    for (int k = 0; k < 3; ++k) print_tree<simulator::MemoryReader>(2);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  capture_output(nullptr);
  simulator::print_read_limit = kPrintReadLimit;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "(lit.1 lit.1 lit.1 )(lit.1 lit.1 lit.1 )(lit.1 error: tree too large\n");
}

TEST(TreePrinter, InTheSimulatorReadsPair99999) {
  using simulator::Memory;
  simulator::reset_machine();
  Memory[99999] = ins(OpLit, 3);
  Memory[100000] = ins(OpLit, 4);
  std::string out;
  capture_output(&out);
  print_tree<simulator::MemoryReader>(99999);
  capture_output(nullptr);
  EXPECT_EQ(out, "(lit.3 lit.4 )");
}

}  // namespace
}  // namespace varlok
