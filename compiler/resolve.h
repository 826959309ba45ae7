// The resolution pass: runs once, after every form has compiled.
//
// A `call` gets the definition pair index of the function its name holds at
// the end of compilation; a local access (get, put, ldx, stx) gets its slot's
// distance below the frame pointer, slot_count - slot + 1. The local rewrite
// undoes itself when applied twice, so every tree is walked exactly once: one
// walk per Function symbol from index 16 on. The walk is iterative, head
// before tail.
#pragma once

#include "common/bounds.h"

namespace varlok::compiler {

extern Word current_slot_count;  // set by each function header the walk meets

void resolve_program();
void resolve_tree(Word w);
void resolve_word(Word pair);

}  // namespace varlok::compiler
