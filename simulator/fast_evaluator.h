// The fast evaluator: evaluates a code tree with exactly the meaning of the
// reference walk, `evaluate` (machine.h), by compiling each function once
// into a flat form and running that.
//
// A function is compiled on its first call (fast_compiler.cpp) into one array
// of instructions for a machine with registers (fast_code.h): leaves become
// operands, and the instructions from one label to the next form a block
// that counts its evaluations at once and checks the step limit once. A
// subtree nested deeper than the compiler follows in one piece is compiled
// on its first evaluation as nested code of its own. The instructions run in
// one interpreter loop on an explicit stack of activations (calls and nested
// code), not on the host's stack (fast_interpreter.cpp).
//
// What stays exactly as in `evaluate`: the output, the step count at every
// stop (the 100000001st evaluation proceeds, the next stops with "infinite
// loop"), "evaluation too deep", every fault at the same evaluation with the
// same count, and Memory with its stack and frame words. The block in which
// the step limit falls runs as a copy cut at that evaluation. A function or
// nested code runs here only when its whole nesting fits below the depth
// limit (so `evaluate` then meets the limit within it), and a shape
// the compiler does not take on is evaluated by `evaluate` where it stands.
// Every Memory word the compiler reads is marked (CodeMark); a store into a
// marked word turns code_written on, and from then on every evaluation still
// in progress finishes in `evaluate`, from exactly where it stands and
// reading Memory afresh (fast_handover.cpp), and every new one runs there.
#pragma once

#include "common/bounds.h"

namespace varlok::simulator {

// Evaluates the word `entry` on the fast evaluator, from the current machine
// state (Memory, SP, FP, step_counter, eval_depth), and leaves the machine
// state as `evaluate` would. Faults end through fatal_error as there.
Word evaluate_fast(Word entry);

// Called just before the rest of a run goes to `evaluate`, which nests on the
// host's stack: the program wrote into its own code, returned to a frame
// pointer its code cannot run on, or its entry cannot be compiled. Null (as
// in varlok) lets it go on there; a host whose stack is too small for the
// deepest legal nesting throws from it and runs the program on the explicit
// walk (explicit_walk.h) instead.
extern void (*before_reference_walk)();

}  // namespace varlok::simulator
