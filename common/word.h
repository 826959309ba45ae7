// Words, pairs and instruction words.
//
// Every store of both programs is an array of 32-bit words. In a code tree a
// word is nil (0), an instruction word (negative: bit 31 set) or the index of
// a pair (positive): the head word at that index, the tail word after it.
#pragma once

#include <cstdint>

#include "common/bounds.h"
#include "common/opcodes.h"

namespace varlok {

struct Decoded {
  int opcode;   // bits 24-30
  int operand;  // bits 0-23, never negative
};

inline constexpr std::uint32_t kInstructionBit = 0x80000000u;
inline constexpr std::uint32_t kOperandMask = 0xFFFFFFu;

// Builds an instruction word. Only the operand is masked; callers pass
// opcodes from the opcode table.
inline Word make_instruction(int opcode, std::int64_t operand) {
  std::uint32_t w = (static_cast<std::uint32_t>(opcode) << 24) | kInstructionBit |
                    (static_cast<std::uint32_t>(operand) & kOperandMask);
  return static_cast<Word>(w);
}

inline Decoded decode_word(Word w) {
  std::uint32_t u = static_cast<std::uint32_t>(w);
  return {static_cast<int>((u >> 24) & 0x7F), static_cast<int>(u & kOperandMask)};
}

inline int is_instruction(Word w) { return w < 0 ? 1 : 0; }

// Rebuilds a word from the three fields in which the object file stores a
// head word; only the lowest bit of flag reaches bit 31.
inline Word encode_word(int flag, int opcode, std::int64_t operand) {
  std::uint32_t w = (static_cast<std::uint32_t>(flag & 1) << 31) |
                    (static_cast<std::uint32_t>(opcode) << 24) |
                    (static_cast<std::uint32_t>(operand) & kOperandMask);
  return static_cast<Word>(w);
}

// 32-bit arithmetic that wraps instead of overflowing.
inline Word wrap_add(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline Word wrap_sub(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline Word wrap_mul(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline Word shift_left(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) << (b & 31));
}
inline Word shift_right(Word a, Word b) { return a >> (b & 31); }

// The mnemonic of an opcode, or nullptr for a number without an operation.
const char* mnemonic_of(int opcode);
PrintForm print_form_of(int opcode);

}  // namespace varlok
