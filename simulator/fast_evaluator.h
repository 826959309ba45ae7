// The fast evaluator: evaluates a code tree with exactly the meaning of the
// reference walk, `evaluate` (machine.h), on a pre-decoded form of the code.
//
// The first time a pair is evaluated it is decoded into a node with direct
// links to its children (fast_decoder.cpp); common shapes (an operator on
// variables and literals, a comparison that decides an `if` or a `while`, a
// call whose arguments are such expressions, the frame of the callee) become
// one node whose evaluations are counted at once (fast_nodes.h). Pure
// expressions are computed inline by their parent (fast_pure.h); statements
// that need no frame run in place (fast_in_place.h), whole loops of them in
// one go (fast_loop.cpp). The nodes run in one interpreter loop on an
// explicit stack of its own, not on the host's stack (fast_interpreter.cpp).
//
// What stays exactly as in `evaluate`: the output, the step count (the
// 100000001st evaluation proceeds, the next stops with "infinite loop"),
// "evaluation too deep", every error at the same evaluation, and Memory with
// its stack and frame words. Where a node cannot keep that promise by itself
// (too few steps left for its work, nesting close to the depth limit, a shape
// it does not know) it hands that evaluation to `evaluate`
// (fast_handover.h). Every Memory word a node was decoded from is marked
// (CodeMark); a store into a marked word turns code_written on, and from then
// on every evaluation still in progress finishes, and every new one runs, in
// `evaluate`, which reads Memory afresh.
#pragma once

#include "common/bounds.h"

namespace varlok::simulator {

// Evaluates the word `entry` on the fast evaluator, from the current machine
// state (Memory, SP, FP, step_counter, eval_depth), and leaves the machine
// state as `evaluate` would. Faults end through fatal_error as there.
Word evaluate_fast(Word entry);

}  // namespace varlok::simulator
