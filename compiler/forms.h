// The top-level forms and the listing.
//
//   (def name parameters locals body)   a function: a definition tree
//   (let names)                         global variables, one data word each
//   (enum start names)                  numbered constants
//
// Parameters and locals are one name or a parenthesised list; they are
// numbered from 1, parameters first. While it compiles, the compiler prints
// each function's name and unresolved tree and each global's name.
#pragma once

#include "common/bounds.h"

namespace varlok::compiler {

extern Word slot_counter;  // slots handed out in the `def` being compiled

void compile_program();
Word compile_def();
void read_name_list();
void declare_local(const char* name);
void compile_let();
void compile_enum();

}  // namespace varlok::compiler
