// The fast evaluator's compiler: builds the flat form (fast_code.h) of a
// function or of the entry word, from the code tree in Memory. It is the only
// place where the shape of the code decides what runs.
//
// Every Memory word the compiler reads is marked as code (CodeMark), so that
// a program that writes into it turns code_written on.
#pragma once

#include "common/bounds.h"
#include "simulator/fast_code.h"

namespace varlok::simulator::fast {

// The handler of each instruction kind with its first two operand bases, at
// handler_slot (fast_instructions.h); the interpreter provides them.
using HandlerTable = const void* const*;

// The flat form of the function whose definition pair is `pair` (a fun
// pair); `compiled` is false when the reference walk has to run it.
// nullptr when the pools are full.
Function* function_at(Word pair, HandlerTable handlers);
// The entry code for evaluating `entry` from the machine's current state, or
// nullptr when it cannot be compiled.
Function* entry_code(Word entry, HandlerTable handlers);
// The nested code (fast_code.h) for the node `node`, met below the nesting
// the compiler follows in `parent`; `compiled` is false when the reference
// walk has to evaluate it. nullptr when the pools are full.
Function* nested_code(Word node, const Function* parent, HandlerTable handlers);
// Forgets every compiled function (a new run may load other code).
void reset_compiled_code();

}  // namespace varlok::simulator::fast
