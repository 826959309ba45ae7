// The flat evaluator: evaluates a code tree with exactly the meaning of
// `evaluate` (machine.h), by compiling each function once into the flat form
// of flat_code.h and running that.
//
// What stays exactly as in `evaluate`: the output, the step count at every
// stop (the 100000001st evaluation proceeds, the next stops with "infinite
// loop"), "evaluation too deep", every fault at the same evaluation with the
// same count, and Memory with its stack and frame words. Where the flat form
// cannot keep that promise by itself (a function nested too deep for the
// depth limit, a shape it does not take on, code that the program wrote into)
// the evaluation goes to `evaluate`, from exactly the point it has reached.
#pragma once

#include "common/bounds.h"

namespace varlok::simulator {

// Evaluates the word `entry` from the current machine state (Memory, SP, FP,
// step_counter, eval_depth) and leaves the machine state as `evaluate` would.
// Faults end through fatal_error as there.
Word evaluate_flat(Word entry);

}  // namespace varlok::simulator
