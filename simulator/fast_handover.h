// The hand-over from the fast evaluator to the reference walk.
//
// A node hands an evaluation over when it cannot keep the reference walk's
// promises by itself: too few steps left for the work it counts at once,
// nesting close to the depth limit, a shape it does not know, or a store into
// decoded code (code_written). Handing over the whole evaluation is
// ref_at(word, depth). An evaluation that has already done part of its work
// is finished by one of the finish_* functions: each does what `evaluate`
// would do from that point on, reading the words now in Memory. They run on
// the machine's globals (step_counter, SP, FP), which the interpreter writes
// back before the call and reads again after it. `dep` is the depth of the
// node's parent, as in the interpreter's frames.
#pragma once

#include "simulator/fast_nodes.h"

namespace varlok::simulator::fast {

// Evaluates w in the reference walk at depth `active` (the evaluations in
// progress around it).
Word ref_at(Word w, int active);

// An if whose condition gave c.
Word finish_if(const Node* n, Word c, int dep);
// A while loop from its condition on, with r the last body value.
Word finish_while(const Node* n, Word r, int dep);
// A while whose condition gave c, with r the last body value.
Word finish_while_after_cond(const Node* n, Word c, Word r, int dep);
// A do from element i on, with r the value so far.
Word finish_do_from(const Node* n, int i, Word r, int dep);
// A do after element i gave r.
Word finish_do_after(const Node* n, int i, Word r, int dep);
// An operator whose first operand gave a.
Word finish_operator(const Node* n, Word a, int dep);
// A call from the argument in list cell p on (p = 0: no more arguments).
Word finish_call_from(const Node* n, Word p, int dep);
// A function whose frame is built; `active` is the fun's own depth.
Word finish_fun_body(const Node* n, int active);
// stx / sty after the index gave i.
Word finish_indexed_store(const Node* n, Word i, int dep);

}  // namespace varlok::simulator::fast
