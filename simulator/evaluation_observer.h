// An observer of the reference walk, for tools that watch a program being
// evaluated (the playground's step-through view).
//
// It exists only in builds that define VARLOK_OBSERVE_EVALUATION. In every
// other build, varlok's among them, the hooks expand to the plain reads and
// returns they stand around, and the walk compiles to the same machine code
// as without them.
#pragma once

#include "common/bounds.h"

#ifdef VARLOK_OBSERVE_EVALUATION

namespace varlok::simulator {

struct EvaluationObserver {
  virtual ~EvaluationObserver() = default;
  // An evaluation of word x begins, before its step is checked against the
  // limit. `place` is the pair whose head word x is, or 0 when x was not
  // read from the head of a pair (the entry, a call's target).
  virtual void enter(Word x, Word place) = 0;
  // The innermost evaluation in progress returned `result`.
  virtual void leave(Word result) = 0;
};

extern EvaluationObserver* evaluation_observer;
extern Word observed_place;

inline void observe_enter(Word x) {
  Word place = observed_place;
  observed_place = 0;
  if (evaluation_observer != nullptr) evaluation_observer->enter(x, place);
}

inline Word observe_leave(Word result) {
  if (evaluation_observer != nullptr) evaluation_observer->leave(result);
  return result;
}

inline Word observe_place(Word list) {
  observed_place = list;
  return list;
}

}  // namespace varlok::simulator

#define VARLOK_OBSERVE_ENTER(x) ::varlok::simulator::observe_enter(x)
#define VARLOK_OBSERVE_LEAVE(result) ::varlok::simulator::observe_leave(result)
#define VARLOK_OBSERVE_PLACE(list) ::varlok::simulator::observe_place(list)

#else

#define VARLOK_OBSERVE_ENTER(x) ((void)0)
#define VARLOK_OBSERVE_LEAVE(result) (result)
#define VARLOK_OBSERVE_PLACE(list) (list)

#endif
