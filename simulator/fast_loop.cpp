// The fused while loop (see fast_loop.h).

#include "simulator/fast_loop.h"

#include "simulator/fast_in_place.h"

namespace varlok::simulator::fast {

// Runs a while loop in place until its condition yields 0, the step budget might not cover another
// pass, or a body element sets code_written. Progress is kept in locals and stored in s on exit,
// with the return code telling which case ended it.
int run_loop(const Node* n, Word fp, std::int64_t stop, LoopState* s) {
  const Node* cond = n->first;
  Node* const* list = n->second->list;
  const int count = n->second->count;
  // With stop 100 and iteration_steps 12, a pass may start at step 88 but not at 89.
  const std::int64_t last = stop - n->iteration_steps;
  std::int64_t steps = s->steps;
  Word r = s->r;
  for (;;) {
    if (steps > last) {
      s->steps = steps;
      s->r = r;
      return kLoopLimit;
    }
    Word c = pure_value(cond, fp, steps);
    steps += cond->steps;
    if (c == 0) {
      s->steps = steps;
      s->r = r;
      return kLoopDone;
    }
    steps += 1;  // the do
    Word v = 0;
    for (int k = 0; k < count; ++k) {
      const Node* e = list[k];
      if (e->kind == kIfPure) {
        Word t = pure_value(e->first, fp, steps + 1);
        steps += e->steps;
        v = run_in_place(t != 0 ? e->second : e->third, fp, steps);
      } else {
        v = run_in_place(e, fp, steps);
      }
      // Checked after each element, so k names the one that just ran and v holds its value.
      if (code_written) {
        s->steps = steps;
        s->k = k;
        s->v = v;
        return kLoopWritten;
      }
    }
    // Reached only after a full pass; with no passes, the incoming s->r stands.
    r = v;
  }
}

}  // namespace varlok::simulator::fast
