// The fast evaluator's interpreter loop (see fast_evaluator.h): one function
// that runs the decoded nodes with computed-goto dispatch on an explicit
// stack of frames, so that the host stack is not used however deep the
// program nests.
//
// Every kind of node has a handler label, l_LABEL, named in the list of node
// kinds (fast_nodes.h); kinds that run where their parent reaches them have a
// second one, l_in_LABEL. A handler checks on entry that the evaluations it
// counts at once fit below the step limit and that its depth leaves room for
// its inline nesting (CHECK), and hands the evaluation to the reference walk
// when they do not (l_generic). A node whose child must run as a node of its
// own pushes a frame with the label where the child's value goes
// (PUSH_FRAME); when a child returns, the frame finds its node again, and
// after a store into decoded code (code_written) finishes its evaluation in
// the reference walk (fast_handover.h) instead of using anything decoded.
//
// The registers steps, sp and fp live in locals; SYNC_OUT and SYNC_IN write
// them back to the machine and read them again around every call into the
// reference walk or the system calls.

#include <cstdint>

#include "common/fun_header.h"
#include "simulator/fast_decoder.h"
#include "simulator/fast_evaluator.h"
#include "simulator/fast_handover.h"
#include "simulator/fast_in_place.h"
#include "simulator/fast_loop.h"
#include "simulator/fast_nodes.h"
#include "simulator/fast_pure.h"
#include "simulator/machine.h"
#include "simulator/system_calls.h"

namespace varlok::simulator {

namespace fast {

namespace {

Frame frames[kMaxFrames];

// A push or a frame word outside the stack region: a fault, or a store that
// may reach a decoded word. Returns true when it did.
[[gnu::noinline]] bool store_outside_stack(std::int64_t index, Word v, std::int64_t count) {
  if (index >= kMemoryWords) fault_at("stack overflow", count);
  if (index < 0) fault_at(kOutOfBound, count);
  bool hit = CodeMark[index] != 0;
  note_store(index);
  Memory[index] = v;
  return hit;
}

Word interpret(Word entry) {
  // The handler of each kind as a node, and where its parent reaches it.
  static const void* const node_handlers[kNodeKindCount] = {
#define VARLOK_NODE_HANDLER(kind, label, placement) &&l_##label,
      VARLOK_NODE_KINDS(VARLOK_NODE_HANDLER)
#undef VARLOK_NODE_HANDLER
  };
#define VARLOK_IN_PLACE_Node(label) &&l_##label,
#define VARLOK_IN_PLACE_InPlace(label) &&l_in_##label,
#define VARLOK_IN_PLACE_Branch(label) &&l_in_##label,
#define VARLOK_IN_PLACE_HANDLER(kind, label, placement) VARLOK_IN_PLACE_##placement(label)
  static const void* const in_place_handlers[kNodeKindCount] = {
      VARLOK_NODE_KINDS(VARLOK_IN_PLACE_HANDLER)};
#undef VARLOK_IN_PLACE_HANDLER
#undef VARLOK_IN_PLACE_Node
#undef VARLOK_IN_PLACE_InPlace
#undef VARLOK_IN_PLACE_Branch

  // A fresh decoded form for every run: Memory may have changed since.
  reset_decoder(Handlers{node_handlers, in_place_handlers});

  Word* const M = Memory;
  std::int64_t steps = step_counter;
  const std::int64_t stop = step_limit + 1;
  Word sp = SP;
  Word fp = FP;
  const int dep0 = eval_depth;
  int dep = dep0;
  Frame* f = frames;
  f->cont = &&l_done;
  Word val = 0;
  Node* n = child_for_word(entry);
  int fun_dep = 0;
  // Where INLINE sends the value of a node it ran in place.
  const void* after_inline = nullptr;

#define RETURN_VALUE(v) \
  do {                  \
    val = (v);          \
    goto * f->cont;     \
  } while (0)
#define ENTER(node, d) \
  do {                 \
    n = (node);        \
    dep = (d);         \
    goto * n->entry;   \
  } while (0)
#define CHECK(k) \
  if (dep > kDepthCeiling || steps + (k) > stop) goto l_generic
#define PUSH_FRAME(label) \
  do {                    \
    ++f;                  \
    f->cont = &&label;    \
    f->n = n;             \
    f->dep = dep;         \
  } while (0)
#define SYNC_OUT() (step_counter = steps)
#define SYNC_IN()         \
  do {                    \
    steps = step_counter; \
    sp = SP;              \
    fp = FP;              \
  } while (0)
#define PUSH_VALUE(v, count, on_hit)                                  \
  do {                                                                \
    sp = wrap_add(sp, 1);                                             \
    SP = sp;                                                          \
    if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) { \
      M[sp] = (v);                                                    \
    } else if (store_outside_stack(sp, (v), (count))) {               \
      on_hit;                                                         \
    }                                                                 \
  } while (0)

  goto * n->entry;

l_done:
  step_counter = steps;
  eval_depth = dep0;
  return val;

l_decode:
  decode_node(n);
  goto * n->entry;

l_generic:
  SYNC_OUT();
  val = ref_at(n->word, dep);
  SYNC_IN();
  RETURN_VALUE(val);

// Running a node in place. INLINE(node, d, after) runs node n with parent
// depth d and sends its value to `after`, with a frame on top that is
// waiting for it: the kinds that count all of their steps on entry (pure
// expressions, their stores, system calls 1 and 2 on them, an `if` on a pure
// condition, which goes on in place with its branch) do their work right
// there; any other node is entered as usual and returns to that frame. The
// node entries of those kinds hand their value to the frame on top.
#define INLINE(node, d, after) \
  do {                         \
    n = (node);                \
    dep = (d);                 \
    after_inline = (after);    \
    goto * n->in_place_entry;  \
  } while (0)
#define CHECK_INLINE() \
  if (dep > kDepthCeiling || steps + n->steps > stop) goto l_generic

l_pure:
  after_inline = f->cont;
l_in_pure:
  CHECK_INLINE();
  val = run_pure(n, fp, steps);
  goto* after_inline;

l_store_pure:
  after_inline = f->cont;
l_in_store_pure:
  CHECK_INLINE();
  val = run_store_pure(n, fp, steps);
  goto* after_inline;

l_indexed_store_pure:
  after_inline = f->cont;
l_in_indexed_store_pure:
  CHECK_INLINE();
  val = run_indexed_store_pure(n, fp, steps);
  goto* after_inline;

l_sys_print:
  after_inline = f->cont;
l_in_sys_print:
  CHECK_INLINE();
  val = run_sys_print(n, fp, steps);
  goto* after_inline;

l_if_pure:
  after_inline = f->cont;
l_in_if_pure : {
  CHECK_INLINE();
  Word c = pure_value(n->first, fp, steps + 1);
  steps += n->steps;
  n = c != 0 ? n->second : n->third;
  dep += 1;
  goto * n->in_place_entry;
}

l_if_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_if_node_cond);
  ENTER(n->first, dep + 1);
l_if_node_cond:
  n = f->n;
  dep = f->dep;
  --f;
  if (code_written) {
    SYNC_OUT();
    val = finish_if(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  INLINE(val != 0 ? n->second : n->third, dep + 1, f->cont);

l_while_pure:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_while_pure_body);
  f->r = 0;
  // A body of loop statements nests one level more than a do of simple
  // statements (an if around a store), so it needs one level more room.
  if (n->loop_fused && dep < kDepthCeiling) {
    LoopState ls{steps, 0, 0, 0};
    int how = run_loop(n, fp, stop, &ls);
    steps = ls.steps;
    f->r = ls.r;
    if (how == kLoopDone) {
      val = ls.r;
      --f;
      RETURN_VALUE(val);
    }
    if (how == kLoopWritten) {
      SYNC_OUT();
      val = finish_do_after(n->second, ls.k, ls.v, dep + 1);
      SYNC_IN();
      goto l_while_pure_body;
    }
  }
  goto l_while_pure_test;
l_while_pure_body:
  n = f->n;
  dep = f->dep;
  f->r = val;
  if (code_written) goto l_while_rest;
l_while_pure_test : {
  const Node* cond = n->first;
  if (steps + cond->steps > stop) goto l_while_rest;
  Word c = pure_value(cond, fp, steps);
  steps += cond->steps;
  if (c == 0) {
    val = f->r;
    --f;
    RETURN_VALUE(val);
  }
  INLINE(n->second, dep + 1, &&l_while_pure_body);
}
l_while_rest : {
  Word r = f->r;
  --f;
  SYNC_OUT();
  val = finish_while(n, r, dep);
  SYNC_IN();
  RETURN_VALUE(val);
}

l_while_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_while_node_cond);
  f->r = 0;
  ENTER(n->first, dep + 1);
l_while_node_cond:
  n = f->n;
  dep = f->dep;
  if (code_written) {
    Word r = f->r;
    --f;
    SYNC_OUT();
    val = finish_while_after_cond(n, val, r, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  if (val == 0) {
    val = f->r;
    --f;
    RETURN_VALUE(val);
  }
  f->cont = &&l_while_node_body;
  INLINE(n->second, dep + 1, &&l_while_node_body);
l_while_node_body:
  n = f->n;
  dep = f->dep;
  f->r = val;
  if (code_written) goto l_while_rest;
  f->cont = &&l_while_node_cond;
  ENTER(n->first, dep + 1);

l_do:
  CHECK(1);
  steps += 1;
  if (n->count == 0) RETURN_VALUE(0);
  PUSH_FRAME(l_do_next);
  f->i = 0;
  INLINE(n->list[0], dep + 1, &&l_do_next);
l_do_next : {
  n = f->n;
  dep = f->dep;
  int i = f->i;
  if (code_written) {
    --f;
    SYNC_OUT();
    val = finish_do_after(n, i, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  ++i;
  if (i == n->count) {
    --f;
    RETURN_VALUE(val);
  }
  f->i = i;
  INLINE(n->list[i], dep + 1, &&l_do_next);
}

l_do_simple : {
  CHECK(1);
  steps += 1;
  Word v = 0;
  for (int k = 0; k < n->count; ++k) {
    const Node* e = n->list[k];
    // The do's own depth leaves room for every element's inline levels.
    if (steps + e->steps > stop) {
      SYNC_OUT();
      val = finish_do_from(n, k, v, dep);
      SYNC_IN();
      RETURN_VALUE(val);
    }
    v = run_in_place(e, fp, steps);
    if (code_written) {
      SYNC_OUT();
      val = finish_do_after(n, k, v, dep);
      SYNC_IN();
      RETURN_VALUE(val);
    }
  }
  RETURN_VALUE(v);
}

l_bin_node_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_bin_node_node_first);
  ENTER(n->first, dep + 1);
l_bin_node_node_first:
  n = f->n;
  dep = f->dep;
  if (code_written) {
    --f;
    SYNC_OUT();
    val = finish_operator(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  f->a = val;
  f->cont = &&l_bin_second;
  ENTER(n->second, dep + 1);
l_bin_second : {
  n = f->n;
  Word a = f->a;
  --f;
  RETURN_VALUE(apply_any_operator(n->opcode, a, val, FaultAt{steps}));
}

l_bin_node_pure:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_bin_node_pure_first);
  ENTER(n->first, dep + 1);
l_bin_node_pure_first : {
  n = f->n;
  dep = f->dep;
  --f;
  const Node* second = n->second;
  if (code_written || steps + second->steps > stop) {
    SYNC_OUT();
    val = finish_operator(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  Word b = pure_value(second, fp, steps);
  steps += second->steps;
  RETURN_VALUE(apply_any_operator(n->opcode, val, b, FaultAt{steps}));
}

l_bin_pure_node : {
  CHECK(n->steps);
  Word a = pure_value(n->first, fp, steps + 1);
  steps += n->steps;
  PUSH_FRAME(l_bin_second);
  f->a = a;
  ENTER(n->second, dep + 1);
}

l_call_pure : {
  CHECK(n->steps);
  steps += 1;
  for (int k = 0; k < n->count; ++k) {
    const Node* a = n->list[k];
    Word v = pure_value(a, fp, steps);
    steps += a->steps;
    PUSH_VALUE(v, steps, {
      SYNC_OUT();
      val = finish_call_from(n, tail_of(n->cells[k]), dep);
      SYNC_IN();
      RETURN_VALUE(val);
    });
  }
  steps += 1;
  fun_dep = dep + 2;
  goto l_fun_frame;
}

l_call_args:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_call_arg_done);
  f->i = 0;
  goto l_call_arg_next;
l_call_arg_done:
  n = f->n;
  dep = f->dep;
  PUSH_VALUE(val, steps, goto l_call_args_rest);
  if (code_written) goto l_call_args_rest;
  ++f->i;
l_call_arg_next : {
  int i = f->i;
  if (i == n->count) goto l_call_target;
  Node* a = n->list[i];
  if (!is_pure(a)) ENTER(a, dep + 1);
  if (steps + a->steps > stop) {
    --f;
    SYNC_OUT();
    val = finish_call_from(n, n->cells[i], dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  Word v = pure_value_out_of_line(a, fp, steps);
  steps += a->steps;
  PUSH_VALUE(v, steps, goto l_call_args_rest);
  ++f->i;
  goto l_call_arg_next;
}
l_call_args_rest : {
  // The argument f->i is on the stack; the code may have changed.
  int i = f->i;
  --f;
  SYNC_OUT();
  val = finish_call_from(n, tail_of(n->cells[i]), dep);
  SYNC_IN();
  RETURN_VALUE(val);
}
l_call_target:
  --f;
  if (!n->callee_fused) ENTER(n->callee, dep + 1);
  if (steps + 1 > stop) {
    SYNC_OUT();
    val = ref_at(n->operand, dep + 1);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  steps += 1;
  fun_dep = dep + 2;
  goto l_fun_frame;

l_fun:
  CHECK(1);
  steps += 1;
  fun_dep = dep + 1;
  goto l_fun_frame;

l_fun_frame : {
  // n holds the header, the body list and the body;
  // fun_dep is the depth of the fun evaluation.
  Word header = n->header;
  std::int64_t saved = std::int64_t{sp} + frame_fp_distance(header);
  if (static_cast<std::uint64_t>(saved - kStackFirst) < kStackWords) {
    M[saved] = fp;
  } else if (store_outside_stack(saved, fp, steps)) {
    fp = static_cast<Word>(saved);
    sp = fp;
    FP = fp;
    SP = sp;
    SYNC_OUT();
    val = finish_fun_body(n, fun_dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  fp = static_cast<Word>(saved);
  sp = fp;
  FP = fp;
  SP = sp;
  PUSH_FRAME(l_fun_return);
  f->a = frame_words(header);
  INLINE(n->body, fun_dep, &&l_fun_return);
}
l_fun_return : {
  Word low = f->a;
  --f;
  sp = wrap_sub(fp, low);
  SP = sp;
  if (static_cast<std::uint32_t>(fp) >= static_cast<std::uint32_t>(kMemoryWords)) {
    fault_at(kOutOfBound, steps);
  }
  fp = M[fp];
  FP = fp;
  RETURN_VALUE(val);
}

l_store_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_store_node_value);
  ENTER(n->first, dep + 1);
l_store_node_value : {
  n = f->n;
  --f;
  std::int64_t index = n->global ? std::int64_t{n->operand} : std::int64_t{fp} - n->operand;
  checked_store(index, val, steps);
  RETURN_VALUE(val);
}

l_indexed_store:
  CHECK(n->steps);
  if (is_pure(n->first)) {
    Word i = pure_value_out_of_line(n->first, fp, steps + 1);
    steps += n->steps;
    PUSH_FRAME(l_indexed_store_index);
    val = i;
    goto l_indexed_store_second;
  }
  steps += 1;
  PUSH_FRAME(l_indexed_store_index);
  ENTER(n->first, dep + 1);
l_indexed_store_index:
  n = f->n;
  dep = f->dep;
  if (code_written) {
    --f;
    SYNC_OUT();
    val = finish_indexed_store(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
l_indexed_store_second : {
  // val is the index; the frame is on top.
  f->a = val;
  const Node* second = n->second;
  if (!is_pure(second)) {
    f->cont = &&l_indexed_store_value;
    ENTER(n->second, dep + 1);
  }
  if (steps + second->steps > stop) {
    --f;
    SYNC_OUT();
    val = finish_indexed_store(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  val = pure_value_out_of_line(second, fp, steps);
  steps += second->steps;
}
l_indexed_store_value : {
  n = f->n;
  Word i = f->a;
  --f;
  Word block = n->global ? M[n->operand] : frame_load(fp, n->operand, steps);
  checked_store(std::int64_t{block} + i, val, steps);
  RETURN_VALUE(val);
}

l_indexed_load:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_indexed_load_index);
  ENTER(n->first, dep + 1);
l_indexed_load_index : {
  n = f->n;
  --f;
  Word block = n->global ? M[n->operand] : frame_load(fp, n->operand, steps);
  RETURN_VALUE(checked_load(std::int64_t{block} + val, steps));
}

l_new:
  CHECK(n->steps);
  if (is_pure(n->first)) {
    val = pure_value_out_of_line(n->first, fp, steps + 1);
    steps += n->steps;
    goto l_new_value;
  }
  steps += 1;
  PUSH_FRAME(l_new_node_value);
  ENTER(n->first, dep + 1);
l_new_node_value:
  --f;
l_new_value : {
  if (heap_top >= kHeapLimit) fault_at("out of memory", steps);
  Word block = heap_top;
  heap_top = wrap_add(heap_top, val);
  RETURN_VALUE(block);
}

l_sys:
  CHECK(n->steps);
  if (is_pure(n->first)) {
    val = pure_value_out_of_line(n->first, fp, steps + 1);
    steps += n->steps;
    goto l_sys_value;
  }
  steps += 1;
  PUSH_FRAME(l_sys_node_value);
  ENTER(n->first, dep + 1);
l_sys_node_value:
  n = f->n;
  --f;
l_sys_value:
  switch (n->operand) {
    case 1:
    case 2:
      print_call(n->operand, val);
      RETURN_VALUE(0);
    case 9:
      RETURN_VALUE(heap_top);
    default:
      SYNC_OUT();
      val = system_call_action(n->operand, val);
      SYNC_IN();
      RETURN_VALUE(val);
  }

#undef RETURN_VALUE
#undef ENTER
#undef CHECK
#undef PUSH_FRAME
#undef SYNC_OUT
#undef SYNC_IN
#undef PUSH_VALUE
#undef INLINE
#undef CHECK_INLINE
}

}  // namespace

}  // namespace fast

Word evaluate_fast(Word entry) { return fast::interpret(entry); }

}  // namespace varlok::simulator
