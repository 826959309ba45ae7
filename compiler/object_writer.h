// The object file writer: the compiled program as one text file.
//
//   entry last_pair                 entry: the value of `main` (0 if none)
//   index flag opcode operand tail  one line per pair, 2 up to last_pair
//   data_count
//   data words                      "%d " each; a line break after every
//                                   position that is a multiple of 5, and
//                                   one more after the last
//   count, then "index name kind value arg_count slot_count" for every
//   Function and Global from symbol index 16 on
//
// The file is replaced as replace_file does it: through a temporary file
// renamed over it once complete (or in place where the directory allows no
// new file), so a failed run never destroys or truncates an existing object
// file.
#pragma once

#include <cstdio>

namespace varlok::compiler {

void write_object_file(const char* path);
bool write_symbol_section(std::FILE* file);

}  // namespace varlok::compiler
