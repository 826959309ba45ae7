// The function header: the operand of the `fun` word at the head of every
// definition pair, in its two forms.
//
// As the compiler writes it (and the object file holds it):
//    23                              8 7             0
//   +---------------------------------+---------------+
//   |   arg_count (low 16 bits)       | slot_count    |
//   +---------------------------------+---------------+
// After the loader's relocation, the frame shape the evaluators read:
//   +---------------------------------+---------------+
//   | distance from SP to the saved FP| frame words   |
//   |   slot_count + 1 - arg_count    | slot_count + 1|
//   +---------------------------------+---------------+
// A call pushes the arguments; the frame then saves the caller's FP that far
// above SP, makes that word the new FP, and on return sets SP to FP minus the
// frame words and restores FP from the saved word.
//
// The fields of both forms are made and read only here.
#pragma once

#include <cstdint>

#include "common/bounds.h"

namespace varlok {

// The compiler's header operand; make_instruction cuts it to 24 bits.
inline std::int64_t make_fun_header(Word arg_count, Word slot_count) {
  return (std::int64_t{arg_count} << 8) | (slot_count & 0xFF);
}
inline int header_arg_count(int operand) { return operand >> 8; }
inline int header_slot_count(int operand) { return operand & 0xFF; }

// The frame shape of a relocated header.
inline int frame_fp_distance(int shape) { return shape >> 8; }
inline int frame_words(int shape) { return shape & 0xFF; }

// Whether a header's slot count leaves room for the frame shape: slot_count
// + 1 must fit the 8 bits that keep it.
inline bool header_fits_frame(int operand) { return header_slot_count(operand) != 0xFF; }

// The frame shape of a header that fits (header_fits_frame). Relocation reads
// the low 8 bits of the argument count, as many as a frame of at most 255
// words can hold; the distance wraps to the 16 bits of its field.
inline std::int64_t frame_shape_of(int operand) {
  std::uint32_t args = static_cast<std::uint32_t>(header_arg_count(operand)) & 0xFF;
  std::uint32_t words = static_cast<std::uint32_t>(header_slot_count(operand)) + 1;
  return ((words - args) << 8) | words;
}

}  // namespace varlok
