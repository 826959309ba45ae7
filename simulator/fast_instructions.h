// The instruction set of the flat form (fast_code.h), described once.
//
// Each row of VARLOK_FAST_INSTRUCTIONS is one kind of instruction, or one
// family of kinds with one kind for each binary operator of the opcode table
// (common/opcodes.h). From the list follow the enum FastOp with its ranges
// per operator, each kind's name and description (kInstructionTable), and
// the place of each handler in the interpreter's handler table
// (handler_slot); the interpreter generates that table from the same list,
// so a kind without its handlers does not build.
//
// Columns:
// - name: the kind is k<name>; a family's kinds are k<name>First + the
//   operator's index, up to k<name>Last. The interpreter's handler for it is
//   the label l_<name> (shape Any) or the body HANDLE_<name> (other shapes).
// - family: One (one kind), or PerOperator: one kind for each operator (the
//   families that compute, jump unless, push and take a loop's step). A
//   PerOperator row has shape Pair and its line in VARLOK_FAST_ROW_OP_<name>
//   below.
// - shape: which handlers the kind has, by the bases (fast_code.h) of its
//   first two operands a and b: Any (one handler for every operand), First
//   (one per base of a), Pair (one per pair of bases), StoreTarget (one per
//   base of a, for b a frame or a global word).
// - resumes: whether the instruction names a resumption point (site and
//   phase) from which the reference walk can take over.
// - inside: the evaluations the instruction stands for after its first part
//   begins: None, or Leaves (one for each value after the first, x values;
//   such an instruction is a run of Push instructions joined, and the cut at
//   the step limit splits it back into them).
// - meaning: what it does.
#pragma once

#include <cstdint>

#include "common/opcodes.h"

namespace varlok::simulator::fast {

// X(name, family, shape, resumes, inside, meaning)
#define VARLOK_FAST_INSTRUCTIONS(X)                                                         \
  X(Block, One, Any, false, None, "counts the d evaluations of its block; checks the step limit") \
  X(JumpIfZero, One, First, false, None, "to `to` when a is 0")                           \
  X(Jump, One, Any, false, None, "to `to`")                                               \
  X(Move, One, First, false, None, "register d := a")                                     \
  X(LoadIndexed, One, Pair, false, None, "register d := Memory[base a + index b]")        \
  X(Store, One, StoreTarget, true, None, "the frame or global word b := a")               \
  X(StoreIndexed, One, Pair, true, None, "Memory[base c + index b] := a")                 \
  X(Push, One, First, true, None, "push a (a call's argument)")                           \
  X(PushMore, One, Pair, true, Leaves,                                                    \
    "push a, then b, then c when x is 3: leaves in a row, each its own evaluation")       \
  X(Call, One, Any, true, None, "call of the fun pair x after the pushes; result in register d") \
  X(CallReference, One, Any, true, None,                                                  \
    "register d := evaluate(x) by the reference walk, after the pushes")                  \
  X(FunNode, One, Any, true, None, "register d := the fun pair x evaluated where it stands") \
  X(Nested, One, Any, true, None, "register d := the nested code of word x, on the same frame") \
  X(Reference, One, Any, true, None, "register d := evaluate(x) by the reference walk")   \
  X(Sys, One, Any, true, None, "register d := system call x on a")                        \
  X(New, One, Any, false, None, "register d := alloc_memory(a)")                          \
  X(Return, One, First, false, None, "end of a function with value a; c is its frame words (L)") \
  X(ReturnTop, One, Any, false, None, "end of the entry code with value a")               \
  X(ReturnNested, One, Any, false, None, "end of nested code with value a")               \
  X(LimitFault, One, Any, false, None, "the step limit: only in the copy of a last block") \
  X(Operator, PerOperator, Pair, false, None, "register d := a op b")                     \
  X(JumpUnless, PerOperator, Pair, false, None, "to `to` when a op b is 0")               \
  X(PushOperator, PerOperator, Pair, true, None, "push a op b (a call's argument)")       \
  X(LoopStep, PerOperator, Pair, true, None,                                              \
    "register d and the frame or global word c := a op b, then to the loop's top block `to`")

// The kinds of the PerOperator row `name`, one for each operator in table
// order: VARLOK_FAST_PER_OPERATOR(name, op), for each operator op, with the
// meaning that the user of the list gives VARLOK_FAST_PER_OPERATOR. Every
// PerOperator row has its line here.
#define VARLOK_FAST_EACH_OPERATOR_OF(name) VARLOK_OPERATORS(VARLOK_FAST_ROW_OP_##name)
#define VARLOK_FAST_ROW_OP_Operator(op) VARLOK_FAST_PER_OPERATOR(Operator, op)
#define VARLOK_FAST_ROW_OP_JumpUnless(op) VARLOK_FAST_PER_OPERATOR(JumpUnless, op)
#define VARLOK_FAST_ROW_OP_PushOperator(op) VARLOK_FAST_PER_OPERATOR(PushOperator, op)
#define VARLOK_FAST_ROW_OP_LoopStep(op) VARLOK_FAST_PER_OPERATOR(LoopStep, op)

enum class Family : std::uint8_t { One, PerOperator };
enum class Shape : std::uint8_t { Any, First, Pair, StoreTarget };
enum class Inside : std::uint8_t { None, Leaves };

// The kinds, in list order; a family takes kOperatorCount of them.
#define VARLOK_FAST_ENUM_One(name) k##name,
#define VARLOK_FAST_ENUM_FAMILY(name) \
  k##name##First, k##name##Last = k##name##First + kOperatorCount - 1,
#define VARLOK_FAST_ENUM_PerOperator VARLOK_FAST_ENUM_FAMILY
#define VARLOK_FAST_ENUM_ROW(name, family, shape, resumes, inside, meaning) \
  VARLOK_FAST_ENUM_##family(name)
enum FastOp : std::uint8_t {
  VARLOK_FAST_INSTRUCTIONS(VARLOK_FAST_ENUM_ROW)
  kFastOpCount
};
#undef VARLOK_FAST_ENUM_ROW
static_assert(kFastOpCount <= 256, "instruction kinds fit their byte");

// The kind of family `first` (its k<name>First) for the operator `opcode`.
constexpr FastOp family_kind(FastOp first, int opcode) {
  return static_cast<FastOp>(first + operator_index(opcode));
}
// Whether op is one of the family that starts at `first`.
constexpr bool in_family(int op, FastOp first) {
  return op >= first && op < first + kOperatorCount;
}

struct InstructionInfo {
  const char* name = nullptr;
  Family family = Family::One;
  Shape shape = Shape::Any;
  bool resumes = false;
  Inside inside = Inside::None;
  const char* meaning = nullptr;
  int opcode = 0;  // a family's kind: its operator
};

struct InstructionTable {
  InstructionInfo rows[kFastOpCount];
  constexpr InstructionTable() {
    int operators[kOperatorCount] = {};
    int n = 0;
    for (int op = 0; op < kOpcodeNumbers; ++op) {
      if (is_operator(op)) operators[n++] = op;
    }
#define VARLOK_FAST_INFO_One(name, ...) rows[k##name] = {#name, __VA_ARGS__, 0};
#define VARLOK_FAST_INFO_FAMILY(name, ...)                  \
  for (int k = 0; k < kOperatorCount; ++k) {                \
    rows[k##name##First + k] = {#name, __VA_ARGS__, operators[k]}; \
  }
#define VARLOK_FAST_INFO_PerOperator VARLOK_FAST_INFO_FAMILY
#define VARLOK_FAST_INFO_ROW(name, family, shape, resumes, inside, meaning) \
  VARLOK_FAST_INFO_##family(name, Family::family, Shape::shape, resumes, Inside::inside, meaning)
    VARLOK_FAST_INSTRUCTIONS(VARLOK_FAST_INFO_ROW)
#undef VARLOK_FAST_INFO_ROW
#undef VARLOK_FAST_INFO_FAMILY
#undef VARLOK_FAST_INFO_One
#undef VARLOK_FAST_INFO_PerOperator
  }
};

inline constexpr InstructionTable kInstructionTable;

constexpr const InstructionInfo& instruction_info(int op) { return kInstructionTable.rows[op]; }
constexpr const char* instruction_name(int op) { return instruction_info(op).name; }

// Every kind has its row; a family's kinds have one handler per operand pair.
static_assert([] {
  for (const InstructionInfo& row : kInstructionTable.rows) {
    if (row.name == nullptr) return false;
    if (row.family == Family::PerOperator && row.shape != Shape::Pair) return false;
  }
  return true;
}());

// The handler of kind `op` with its first two operand bases sa and sb, in
// the handler table that the interpreter builds and the compiler picks from.
constexpr int kHandlerSlots = kFastOpCount * 16;
constexpr int handler_slot(int op, int sa, int sb) { return (op * 4 + sa) * 4 + sb; }

}  // namespace varlok::simulator::fast
