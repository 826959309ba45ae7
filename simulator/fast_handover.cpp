// Handing evaluations in progress to the reference walk (fast_handover.h).
//
// Each kind of site is finished from each of its phases exactly as
// `evaluate` goes on from there: what is left of its elements is read from
// Memory now, and values it already has (an operator's first operand, the
// index of an indexed store, a while's last body value) come from the
// registers where the compiled code keeps them.
#include "simulator/fast_handover.h"

#include "common/word.h"
#include "simulator/machine.h"
#include "simulator/operators.h"

namespace varlok::simulator::fast {

namespace {

// Finishes evaluations on the machine's globals.
class Unwinder {
 public:
  Unwinder(const Function* fn, const Word* registers, int fun_depth)
      : fn_(fn), registers_(registers), fun_depth_(fun_depth) {}

  Word run(const Activation* act, const Activation* bottom, int site, int phase, Word v) {
    for (;;) {
      const Site& s = fn_->sites[site];
      v = finish(s, phase, v);
      if (s.kind == kSiteTop) return v;
      if (s.kind == kSiteFun || s.kind == kSiteNested) {
        // The instruction that entered this code is done with value v: a
        // call (kPhaseDone), or the node of nested code in its parent.
        if (act == bottom) return v;  // not reached: such code always has a caller
        fun_depth_ -= act->call->y;
        fn_ = act->fn;
        registers_ -= fn_->registers;
        site = act->call->site;
        phase = act->call->phase;
        --act;
        continue;
      }
      phase = s.child;
      site = s.parent;
    }
  }

 private:
  Word ref(const Site& s, Word w) {
    eval_depth = fun_depth_ + s.depth;
    return evaluate(w);
  }

  Word pending(const Site& s) {
    if (s.pending.base == kRegisterBase) return registers_[s.pending.offset];
    return s.pending.offset;  // a constant
  }

  Word rest_of_while(const Site& s, Word r) {
    for (;;) {
      if (ref(s, first_of(s.args)) == 0) return r;
      r = ref(s, second_of(s.args));
    }
  }

  Word rest_of_call(const Site& s, Word p) {
    for (; p != 0; p = tail_of(p)) push_word(ref(s, head_of(p)));
    return ref(s, s.number);
  }

  Word block_base(const Site& s) {
    return s.op != 0 ? memory_at(s.number) : memory_at(std::int64_t{FP} - s.number);
  }

  Word finish(const Site& s, int phase, Word v) {
    switch (s.kind) {
      case kSiteTop:
        return v;
      case kSiteFun:
        if (phase == kPhaseFrameBuilt) v = ref(s, first_of(fn_->body_list));
        SP = wrap_sub(FP, fn_->low);
        FP = memory_at(FP);
        return v;
      case kSiteIf:
        if (phase != 0) return v;
        return ref(s, v != 0 ? second_of(s.args) : third_of(s.args));
      case kSiteWhile:
        if (phase == 0) {
          if (v == 0) return s.has_pending ? pending(s) : 0;
          v = ref(s, second_of(s.args));
        }
        return rest_of_while(s, v);
      case kSiteDo:
        for (Word p = tail_of(s.cells[phase]); p != 0; p = tail_of(p)) v = ref(s, head_of(p));
        return v;
      case kSiteOperator:
        if (phase == 0) return apply(s.op, v, ref(s, second_of(s.args)));
        return apply(s.op, pending(s), v);
      case kSiteCall:
        if (phase == kPhaseDone) return v;
        if ((phase & 1) == 0) push_word(v);
        return rest_of_call(s, tail_of(s.cells[phase >> 1]));
      case kSiteInlineFun:
      case kSiteNested:
        return v;
      case kSiteStore:
        store_word(s.op != 0 ? std::int64_t{s.number} : std::int64_t{FP} - s.number, v);
        return v;
      case kSiteIndexedStore: {
        Word i = v;
        if (phase == 0) {
          v = ref(s, second_of(s.args));
        } else {
          i = pending(s);
        }
        store_word(std::int64_t{block_base(s)} + i, v);
        return v;
      }
      case kSiteIndexedLoad:
        return memory_at(std::int64_t{block_base(s)} + v);
      case kSiteNew:
        return alloc_memory(v);
      case kSiteSys:
        return system_call_action(s.number, v);
    }
    return v;
  }

  static Word apply(int opcode, Word a, Word b) {
    return apply_any_operator(opcode, a, b, [](const char* message) { fatal_error(message); });
  }

  const Function* fn_;
  const Word* registers_;
  int fun_depth_;
};

}  // namespace

Word hand_over(const Activation* act, const Activation* bottom, const Function* fn,
               const Word* registers, int fun_depth, int site, int phase, Word v) {
  Unwinder u(fn, registers, fun_depth);
  return u.run(act, bottom, site, phase, v);
}

}  // namespace varlok::simulator::fast
