// The opcode table: the one list of operations, mnemonics and print forms.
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
#pragma once

// X(enum name, number, mnemonic, print form)
#define VARLOK_OPCODES(X)                 \
  X(If, 1, "if", Plain)                   \
  X(While, 2, "while", Plain)             \
  X(Do, 3, "do", Plain)                   \
  X(New, 5, "new", Plain)                 \
  X(Add, 6, "+", Plain)                   \
  X(Sub, 7, "-", Plain)                   \
  X(Mul, 8, "*", Plain)                   \
  X(Div, 9, "/", Plain)                   \
  X(Eq, 10, "=", Plain)                   \
  X(Lt, 11, "<", Plain)                   \
  X(Gt, 12, ">", Plain)                   \
  X(Call, 13, "call", WithOperand)        \
  X(Get, 14, "get", WithOperand)          \
  X(Put, 15, "put", WithOperand)          \
  X(Lit, 16, "lit", WithOperand)          \
  X(Ldx, 17, "ldx", WithOperand)          \
  X(Stx, 18, "stx", WithOperand)          \
  X(Fun, 19, "fun", Header)               \
  X(Sys, 20, "sys", WithOperand)          \
  X(Ld, 25, "ld", WithOperand)            \
  X(St, 26, "st", WithOperand)            \
  X(Ldy, 27, "ldy", WithOperand)          \
  X(Sty, 28, "sty", WithOperand)          \
  X(Str, 32, "str", WithOperand)          \
  X(And, 33, "&", Plain)                  \
  X(Shr, 34, ">>", Plain)                 \
  X(Shl, 35, "<<", Plain)

namespace varlok {

enum Opcode : int {
#define VARLOK_OPCODE_ENUM(name, number, mnemonic, form) Op##name = number,
  VARLOK_OPCODES(VARLOK_OPCODE_ENUM)
#undef VARLOK_OPCODE_ENUM
};

// The compiler's built-in table marks the access forms with these codes; they
// are never opcodes of a compiled word.
inline constexpr int kAccessSet = 21;
inline constexpr int kAccessSetv = 22;
inline constexpr int kAccessVec = 23;

enum class PrintForm { None, Plain, WithOperand, Header };

}  // namespace varlok
