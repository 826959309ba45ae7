// The object file loader: reads an object file (common/object_format.h) into
// Memory and relocates it.
//
// The loader reads exactly as far as the data words, refuses anything a
// compiler could not have written in a way that would make it read past the
// file or write outside Memory ("bad object file"), and relocates the code:
// function headers become frame shapes (common/fun_header.h), and operands
// that name a data index (operand kind DataIndex) move behind the code.
#pragma once

#include "common/bounds.h"

namespace varlok::simulator {

// Loads the file at `path` and returns its entry word; sets heap_top to the
// first word behind the data. A file that cannot be opened stops with
// "error: cannot open PATH", a refused one with "error: bad object file".
Word load_object_file(const char* path);
void relocate(Word first_pair, Word last_pair);

}  // namespace varlok::simulator
