// The object file: the only thing that passes from varlokc to varlok.
//
// Text: decimal numbers ("%d") separated by white space, in five sections.
//   entry last_pair                 the value of `main` (0 if none); the
//                                   index of the last pair (0 with no pairs)
//   index flag opcode operand tail  one line per pair, indexes 2, 4, ...
//                                   up to last_pair; flag is bit 31 of the
//                                   head word, opcode bits 24-30, operand
//                                   bits 0-23 (encode_word rebuilds it)
//   data_count                      words of global variables and strings
//   data words                      "%d " each; a line break after every
//                                   position that is a multiple of 5, and
//                                   one more after the last
//   count, then "index name kind value arg_count slot_count" for every
//   Function and Global from symbol index 16 on; the loader never reads it
//
// Pairs keep their indexes. The data follows the code without a gap: data
// word k lands at Memory index data_base + k.
#pragma once

#include "common/bounds.h"

namespace varlok::object_format {

inline constexpr const char* kHeaderLine = "%d %d\n";
inline constexpr const char* kPairLine = "%d %d %d %d %d\n";
inline constexpr const char* kCountLine = "%d\n";
inline constexpr const char* kDataWord = "%d ";
inline constexpr int kDataWordsPerBreak = 5;
inline constexpr const char* kSymbolLine = "%d %s %d %d %d %d\n";

// The last pair of code whose pairs end below `code_top` (the first free
// index): 0 when there is no pair.
inline constexpr Word last_pair_below(Word code_top) { return code_top - 2; }

// Where the data words start: right behind the last pair.
inline constexpr std::int64_t data_base_of(Word last_pair) { return std::int64_t{last_pair} + 2; }

}  // namespace varlok::object_format
