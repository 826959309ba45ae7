// The opcode table: the one list of operations, with what each one is.
//
// An instruction word packs an opcode and an operand into one 32-bit word:
//
//    31  30          24 23                                    0
//   +---+--------------+---------------------------------------+
//   | 1 |    opcode    |          operand (unsigned)           |
//   +---+--------------+---------------------------------------+
//
// Bit 31 set makes the word negative, which is how a code tree tells an
// instruction from a pair index (positive) and from nil (0).
//
// Each row gives the opcode's enum name, number, mnemonic and print form, its
// class (what kind of evaluation it is) and its operand kind (what the 24
// operand bits hold). Everything that depends on these is derived from the
// table: the enum, the mnemonics and print forms, the list of operators and
// their count, the compiler's resolution of operands, the loader's
// relocation, and the dispatch of both evaluators.
//
// Adding a binary operator (class Operator, operand None):
//   1. one row here;
//   2. its meaning in simulator/operators.h (a missing one is a compile
//      error: "operator without a meaning");
//   3. its name in the compiler's built-in table (compiler/symbols.cpp; a
//      missing one is a compile error there). The built-in names are part of
//      the language: their order is their symbol index, so a new name goes
//      at the end and kBuiltinCount grows by one.
// The fast evaluator's instruction kinds and handlers follow from the
// operator list. The self-hosted compiler, the golden files, one test's map
// of printed forms and the documents name the operators too: the whole list
// is the recipe in simulator/README.md. An opcode of another class also needs its
// case in the reference walk (simulator/machine.cpp, a switch over the whole
// enum, so a missing case is a -Wswitch error) and, if the fast evaluator is
// to run it without the reference walk, a shape in simulator/fast_compiler.cpp.
#pragma once

// X(enum name, number, mnemonic, print form, class, operand kind)
#define VARLOK_OPCODES(X) VARLOK_OPCODE_TABLE_(VARLOK_OPCODE_ROW_, X)

// The rows of class Operator only, in table order: X(enum name).
#define VARLOK_OPERATORS(X) VARLOK_OPCODE_TABLE_(VARLOK_OPERATOR_ROW_, X)

#define VARLOK_OPCODE_TABLE_(R, X)                        \
  R(X, If, 1, "if", Plain, Control, None)                 \
  R(X, While, 2, "while", Plain, Control, None)           \
  R(X, Do, 3, "do", Plain, Control, None)                 \
  R(X, New, 5, "new", Plain, System, None)                \
  R(X, Add, 6, "+", Plain, Operator, None)                \
  R(X, Sub, 7, "-", Plain, Operator, None)                \
  R(X, Mul, 8, "*", Plain, Operator, None)                \
  R(X, Div, 9, "/", Plain, Operator, None)                \
  R(X, Eq, 10, "=", Plain, Operator, None)                \
  R(X, Lt, 11, "<", Plain, Operator, None)                \
  R(X, Gt, 12, ">", Plain, Operator, None)                \
  R(X, Call, 13, "call", WithOperand, Call, Callee)       \
  R(X, Get, 14, "get", WithOperand, Leaf, SlotDistance)   \
  R(X, Put, 15, "put", WithOperand, Store, SlotDistance)  \
  R(X, Lit, 16, "lit", WithOperand, Leaf, Number)         \
  R(X, Ldx, 17, "ldx", WithOperand, Load, SlotDistance)   \
  R(X, Stx, 18, "stx", WithOperand, Store, SlotDistance)  \
  R(X, Fun, 19, "fun", Header, Call, FrameHeader)         \
  R(X, Sys, 20, "sys", WithOperand, System, Number)       \
  R(X, Ld, 25, "ld", WithOperand, Leaf, DataIndex)        \
  R(X, St, 26, "st", WithOperand, Store, DataIndex)       \
  R(X, Ldy, 27, "ldy", WithOperand, Load, DataIndex)      \
  R(X, Sty, 28, "sty", WithOperand, Store, DataIndex)     \
  R(X, Str, 32, "str", WithOperand, Leaf, DataIndex)      \
  R(X, And, 33, "&", Plain, Operator, None)               \
  R(X, Shr, 34, ">>", Plain, Operator, None)              \
  R(X, Shl, 35, "<<", Plain, Operator, None)

#define VARLOK_OPCODE_ROW_(X, ...) X(__VA_ARGS__)
#define VARLOK_OPERATOR_ROW_(X, name, number, mnemonic, form, cls, operand) \
  VARLOK_IF_OPERATOR_##cls(X, name)
#define VARLOK_IF_OPERATOR_Operator(X, name) X(name)
#define VARLOK_IF_OPERATOR_Control(X, name)
#define VARLOK_IF_OPERATOR_Leaf(X, name)
#define VARLOK_IF_OPERATOR_Load(X, name)
#define VARLOK_IF_OPERATOR_Store(X, name)
#define VARLOK_IF_OPERATOR_Call(X, name)
#define VARLOK_IF_OPERATOR_System(X, name)

namespace varlok {

enum Opcode : int {
#define VARLOK_OPCODE_ENUM(name, number, mnemonic, form, cls, operand) Op##name = number,
  VARLOK_OPCODES(VARLOK_OPCODE_ENUM)
#undef VARLOK_OPCODE_ENUM
};

// How the tree printer shows an instruction word.
enum class PrintForm { None, Plain, WithOperand, Header };

// What kind of evaluation an opcode is.
enum class OpcodeClass {
  None,      // not an opcode
  Control,   // if, while, do: evaluate their elements in their own order
  Operator,  // a binary operator: both operands, then the operator's meaning
  Leaf,      // a value read from the operand or a word it names; no elements
  Load,      // a word of a block whose base a variable holds, at an index
  Store,     // writes the value of an element into a variable or a block
  Call,      // call and the function header it reaches
  System,    // sys and new: the machine's services
};

// What the 24 operand bits of an opcode hold.
enum class OperandKind {
  None,          // nothing (0)
  SlotDistance,  // a local: its slot number in the compiler, then its distance below FP
  DataIndex,     // a global or string: its data index, then its Memory index
  Callee,        // the symbol of the called function, then its definition pair
  Number,        // a literal value or a system call number, kept as written
  FrameHeader,   // the function header (common/fun_header.h)
};

// The compiler's built-in table marks the access forms with these codes; they
// are never opcodes of a compiled word.
inline constexpr int kAccessSet = 21;
inline constexpr int kAccessSetv = 22;
inline constexpr int kAccessVec = 23;

inline constexpr int kOpcodeNumbers = 128;  // the 7 opcode bits

namespace opcode_table {

struct Row {
  const char* mnemonic = nullptr;
  PrintForm form = PrintForm::None;
  OpcodeClass cls = OpcodeClass::None;
  OperandKind operand = OperandKind::None;
};

struct Table {
  Row rows[kOpcodeNumbers];
  constexpr Table() {
#define VARLOK_OPCODE_ROW(name, number, text, print, c, kind) \
  rows[number] = {text, PrintForm::print, OpcodeClass::c, OperandKind::kind};
    VARLOK_OPCODES(VARLOK_OPCODE_ROW)
#undef VARLOK_OPCODE_ROW
  }
};

inline constexpr Table kTable;

}  // namespace opcode_table

constexpr bool is_opcode(int opcode) {
  return opcode >= 0 && opcode < kOpcodeNumbers && opcode_table::kTable.rows[opcode].mnemonic;
}
constexpr OpcodeClass class_of(int opcode) {
  return opcode >= 0 && opcode < kOpcodeNumbers ? opcode_table::kTable.rows[opcode].cls
                                                : OpcodeClass::None;
}
constexpr OperandKind operand_kind_of(int opcode) {
  return opcode >= 0 && opcode < kOpcodeNumbers ? opcode_table::kTable.rows[opcode].operand
                                                : OperandKind::None;
}
constexpr bool is_operator(int opcode) { return class_of(opcode) == OpcodeClass::Operator; }

// The operators, numbered 0, 1, ... in table order; the fast evaluator lays
// out its operator instruction kinds by this number.
inline constexpr int kOperatorCount = [] {
  int count = 0;
  for (int op = 0; op < kOpcodeNumbers; ++op) count += is_operator(op) ? 1 : 0;
  return count;
}();
constexpr int operator_index(int opcode) {
  if (!is_operator(opcode)) return -1;
  int index = 0;
  for (int op = 0; op < opcode; ++op) index += is_operator(op) ? 1 : 0;
  return index;
}

// One past the highest opcode of the table: the first number above it
// without an operation.
inline constexpr int kOpcodeEnd = [] {
  int end = 0;
  for (int op = 0; op < kOpcodeNumbers; ++op) end = is_opcode(op) ? op + 1 : end;
  return end;
}();

// The operator list agrees with the class column.
inline constexpr int kOperatorListLength = 0
#define VARLOK_COUNT_OPERATOR(name) +1
    VARLOK_OPERATORS(VARLOK_COUNT_OPERATOR)
#undef VARLOK_COUNT_OPERATOR
    ;
static_assert(kOperatorListLength == kOperatorCount);

}  // namespace varlok
