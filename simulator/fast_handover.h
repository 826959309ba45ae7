// Handing evaluations in progress to the reference walk.
//
// When the fast evaluator can no longer trust its compiled code (a store
// into a word the compiler read, or a return to a frame pointer the code
// cannot run on), every evaluation in progress is finished the way
// `evaluate` would finish it, innermost first: each site (fast_code.h) in the
// running function from the phase it has reached, up to the function's
// frame, which is removed; then the caller's call, and so on down to the
// entry code. Whatever is left to evaluate is read afresh from Memory.
#pragma once

#include "common/bounds.h"
#include "simulator/fast_code.h"

namespace varlok::simulator::fast {

// Finishes site `site` of the running function fn (its registers, the depth
// of its root site) from `phase` with value v, and everything below it on
// the activations from `act` down to `bottom` (exclusive). step_counter, SP
// and FP must be current. Returns the value of the entry code.
Word hand_over(const Activation* act, const Activation* bottom, const Function* fn,
               const Word* registers, int fun_depth, int site, int phase, Word v);

}  // namespace varlok::simulator::fast
