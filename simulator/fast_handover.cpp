// The finishing of a partly done evaluation in the reference walk (see
// fast_handover.h). Each function is the rest of the matching case of
// `evaluate`, from the element the node had reached.

#include "simulator/fast_handover.h"

#include "common/fun_header.h"
#include "simulator/machine.h"
#include "simulator/operators.h"

namespace varlok::simulator::fast {

Word ref_at(Word w, int active) {
  eval_depth = active;
  return evaluate(w);
}

Word finish_if(const Node* n, Word c, int dep) {
  return ref_at(c != 0 ? second_of(n->args) : third_of(n->args), dep + 1);
}

Word finish_while(const Node* n, Word r, int dep) {
  for (;;) {
    if (ref_at(first_of(n->args), dep + 1) == 0) return r;
    r = ref_at(second_of(n->args), dep + 1);
  }
}

Word finish_while_after_cond(const Node* n, Word c, Word r, int dep) {
  if (c == 0) return r;
  return finish_while(n, ref_at(second_of(n->args), dep + 1), dep);
}

Word finish_do_from(const Node* n, int i, Word r, int dep) {
  for (Word p = n->cells[i]; p != 0; p = tail_of(p)) r = ref_at(head_of(p), dep + 1);
  return r;
}

Word finish_do_after(const Node* n, int i, Word r, int dep) {
  for (Word p = tail_of(n->cells[i]); p != 0; p = tail_of(p)) r = ref_at(head_of(p), dep + 1);
  return r;
}

Word finish_operator(const Node* n, Word a, int dep) {
  Word b = ref_at(second_of(n->args), dep + 1);
  return apply_any_operator(n->opcode, a, b, [](const char* message) { fatal_error(message); });
}

Word finish_call_from(const Node* n, Word p, int dep) {
  for (; p != 0; p = tail_of(p)) push_word(ref_at(head_of(p), dep + 1));
  return ref_at(n->operand, dep + 1);
}

Word finish_fun_body(const Node* n, int active) {
  Word r = ref_at(first_of(n->body_list), active);
  SP = wrap_sub(FP, frame_words(n->header));
  FP = memory_at(FP);
  return r;
}

Word finish_indexed_store(const Node* n, Word i, int dep) {
  Word v = ref_at(second_of(n->args), dep + 1);
  Word block = n->global ? memory_at(n->operand) : memory_at(std::int64_t{FP} - n->operand);
  store_word(std::int64_t{block} + i, v);
  return v;
}

}  // namespace varlok::simulator::fast
