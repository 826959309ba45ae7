// The fast evaluator's interpreter loop (fast_evaluator.h): runs the flat
// form (fast_code.h) with exactly the meaning of `evaluate` (machine.h), on
// an explicit stack of activations, not on the host's stack.
//
// Handlers: each instruction kind has one handler for any operands, and the
// common kinds one more for each kind of their first two operands (frame
// word F, register R, constant K, global G), so that the operands of those
// are read without a test; the compiler picks the handler.
//
// Exactness.
// - Steps: each block counts its evaluations on entry when they all fit below
//   the limit. When they do not, the block's instructions up to the first one
//   that comes after the evaluation the reference walk stops at are copied,
//   followed by kLimitFault, and the copy runs: every effect before that
//   evaluation happens, then the run stops with the same count.
// - Depth: a function or nested code runs here only when its whole nesting
//   fits below the depth limit; otherwise its evaluation goes to `evaluate`,
//   which then meets the limit within that nesting, so the host's stack
//   holds at most one piece of code's nesting.
// - Faults report the count of evaluations begun before them (`back`).
// - Self-modifying code: a store into a word the compiler marked turns
//   code_written on; the instruction that made it (or that sees it after a
//   call into the reference walk) hands every evaluation still in progress to
//   hand_over (fast_handover.h). So does a function that returns to a frame
//   pointer the caller's code cannot run on.
#include "simulator/fast_evaluator.h"

#include <cstdint>

#include "common/output.h"
#include "common/word.h"
#include "simulator/fast_code.h"
#include "simulator/fast_compiler.h"
#include "simulator/fast_handover.h"
#include "simulator/machine.h"
#include "simulator/operators.h"
#include "simulator/system_calls.h"

namespace varlok::simulator {

namespace fast {

namespace {

constexpr const char* kOutOfBound = "access memory out of bound";
constexpr std::uint32_t kStackFirst = kStackBase + 1;
constexpr std::uint32_t kStackWords = kMemoryWords - kStackFirst;

// Registers. The entry code has at most kMaxRegisters of them; beyond it,
// the registers in use never exceed kRegistersPerLevel for each level of
// depth of the running function: a callee with at most that many for each
// level its call adds is entered without a test, any other is entered only
// where the bound still holds. The depth limit then bounds them all.
constexpr int kRegistersPerLevel = 16;
constexpr int kRegisterWords = kMaxRegisters + kRegistersPerLevel * (kMaxEvalDepth + 1);
// Each activation adds at least one level of depth, so there are never more
// of them than the depth limit allows.
constexpr int kMaxActivations = kMaxEvalDepth + 2;
constexpr int kScratchInsns = (1 << 15) + 1;

Word register_file[kRegisterWords];
Activation activations[kMaxActivations];
Insn scratch[kScratchInsns];

// Whether code of fn may run on frame pointer fp (see Function::frame_floor).
bool frame_fits(Word fp, const Function* fn) {
  return fp >= fn->frame_floor && fp < kMemoryWords;
}

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void fault(const char* message, std::int64_t count,
                                                         Word sp, Word fp) {
  step_counter = count;
  SP = sp;
  FP = fp;
  fatal_error(message);
}

// The count of evaluations begun is kept as `left`, how many more may begin
// before the step limit stops the run: stop_at - left is the count. stop_at
// lives outside the interpreter's registers, which the hot paths need; only
// faults and hand-overs read it.
std::int64_t stop_at = 0;

// The fault an operator can report (a zero divisor), with the state of the
// instruction that reports it; the count is worked out only when it faults.
struct FaultAt {
  std::int64_t left;
  std::int32_t back;
  Word sp;
  Word fp;
  [[noreturn]] void operator()(const char* message) const {
    fault(message, stop_at - left - back, sp, fp);
  }
};

// The instructions of the block that starts after `block` up to the first
// one that comes at or after its evaluation number `limit_at` (1 for its
// first), then kLimitFault. Returns the copy's first instruction. A push of
// leaves in a row stands for the evaluations of all but its first leaf; when
// `limit_at` falls among them, only the pushes before it are copied, each as
// a push of its own.
Insn* copy_last_block(const Insn* block, std::int64_t limit_at, HandlerTable handlers) {
  const std::int32_t count = block->d;
  const Insn* p = block + 1;
  int n = 0;
  while (p->op != kBlock && count - p->back < limit_at && n < kScratchInsns - 4) {
    std::int64_t before = count - p->back;  // evaluations of the block before p
    int inside = p->op == kPushMore ? p->x - 1 : 0;
    if (before + inside < limit_at) {
      scratch[n++] = *p++;
      continue;
    }
    const Operand values[] = {{p->sa, p->a}, {p->sb, p->b}, {p->sc, p->c}};
    for (int j = 0; before + j < limit_at; ++j) {
      Insn& part = scratch[n++];
      part = *p;
      part.op = kPush;
      part.sa = values[j].base;
      part.a = values[j].offset;
      part.x = 1;
      part.back = p->back - j;
      part.phase = p->phase + 2 * j;
      part.go = handlers[(kPush * 4 + part.sa) * 4];
    }
    break;
  }
  scratch[n] = Insn{};
  scratch[n].op = kLimitFault;
  scratch[n].go = handlers[kLimitFault * 16];
  return scratch;
}

}  // namespace

// Operand kinds as handler-name letters: frame word, register, constant,
// global word.
#define VARLOK_FAST_KIND_F kFrameBase
#define VARLOK_FAST_KIND_R kRegisterBase
#define VARLOK_FAST_KIND_K kConstantBase
#define VARLOK_FAST_KIND_G kGlobalBase
#define VARLOK_FAST_VALUE_F(off) F[off]
#define VARLOK_FAST_VALUE_R(off) R[off]
#define VARLOK_FAST_VALUE_K(off) (off)
#define VARLOK_FAST_VALUE_G(off) M[off]
// X(name, A, B) for every pair of operand kinds.
#define VARLOK_FAST_KINDS_B(X, name, A) X(name, A, F) X(name, A, R) X(name, A, K) X(name, A, G)
#define VARLOK_FAST_KINDS(X, name)                                  \
  VARLOK_FAST_KINDS_B(X, name, F) VARLOK_FAST_KINDS_B(X, name, R)   \
  VARLOK_FAST_KINDS_B(X, name, K) VARLOK_FAST_KINDS_B(X, name, G)
// The handler of instruction kind `kind` for operand kinds A and B.
#define VARLOK_FAST_SLOT(kind, A, B) \
  (((kind) * 4 + VARLOK_FAST_KIND_##A) * 4 + VARLOK_FAST_KIND_##B)

Word interpret(Word entry) {
  static const void* handlers[kFastOpCount * 16];
  if (handlers[0] == nullptr) {
    // Any operands.
    auto every = [](int kind, const void* go) {
      for (int k = 0; k < 16; ++k) handlers[kind * 16 + k] = go;
    };
    every(kBlock, &&l_Block);
    every(kJumpIfZero, &&l_JumpIfZero);
    every(kJump, &&l_Jump);
    every(kMove, &&l_Move);
    every(kLoadIndexed, &&l_LoadIndexed);
    every(kStore, &&l_Store);
    every(kStoreIndexed, &&l_StoreIndexed);
    every(kPush, &&l_Push);
    every(kPushMore, &&l_PushMore);
    every(kCall, &&l_Call);
    every(kCallReference, &&l_CallReference);
    every(kFunNode, &&l_FunNode);
    every(kNested, &&l_Nested);
    every(kReference, &&l_Reference);
    every(kSys, &&l_Sys);
    every(kNew, &&l_New);
    every(kReturn, &&l_Return);
    every(kReturnTop, &&l_ReturnTop);
    every(kReturnNested, &&l_ReturnNested);
    every(kLimitFault, &&l_LimitFault);
    every(kLoopAdd, &&l_LoopAdd);
    every(kLoopSub, &&l_LoopSub);
#define VARLOK_FAST_EVERY_OPERATOR(name)                                      \
  every(kOperatorFirst + operator_index(Op##name), &&l_operator_##name);    \
  every(kJumpUnlessFirst + operator_index(Op##name), &&l_jump_unless_##name); \
  every(kPushOperatorFirst + operator_index(Op##name), &&l_push_operator_##name);
    VARLOK_OPERATORS(VARLOK_FAST_EVERY_OPERATOR)
#undef VARLOK_FAST_EVERY_OPERATOR
    // One for each pair of operand kinds.
#define VARLOK_FAST_PAIR_SLOT(name, A, B)                                           \
  handlers[VARLOK_FAST_SLOT(kOperatorFirst + operator_index(Op##name), A, B)] =     \
      &&l_operator_##name##_##A##B;                                                 \
  handlers[VARLOK_FAST_SLOT(kJumpUnlessFirst + operator_index(Op##name), A, B)] =   \
      &&l_jump_unless_##name##_##A##B;                                              \
  handlers[VARLOK_FAST_SLOT(kPushOperatorFirst + operator_index(Op##name), A, B)] = \
      &&l_push_operator_##name##_##A##B;
#define VARLOK_FAST_OPERATOR_SLOTS(name) VARLOK_FAST_KINDS(VARLOK_FAST_PAIR_SLOT, name)
    VARLOK_OPERATORS(VARLOK_FAST_OPERATOR_SLOTS)
#undef VARLOK_FAST_OPERATOR_SLOTS
#undef VARLOK_FAST_PAIR_SLOT
#define VARLOK_FAST_ACCESS_SLOT(name, A, B) \
  handlers[VARLOK_FAST_SLOT(k##name, A, B)] = &&l_##name##_##A##B;
    VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_SLOT, LoadIndexed)
    VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_SLOT, StoreIndexed)
    VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_SLOT, PushMore)
    VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_SLOT, LoopAdd)
    VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_SLOT, LoopSub)
#undef VARLOK_FAST_ACCESS_SLOT
    // A store's second operand is the word it writes: a frame or a global one.
#define VARLOK_FAST_STORE_SLOT(name, A, B) \
  handlers[VARLOK_FAST_SLOT(kStore, A, B)] = &&l_Store_##A##B;
    VARLOK_FAST_KINDS_B(VARLOK_FAST_STORE_SLOT, Store, F)
    VARLOK_FAST_KINDS_B(VARLOK_FAST_STORE_SLOT, Store, R)
    VARLOK_FAST_KINDS_B(VARLOK_FAST_STORE_SLOT, Store, K)
    VARLOK_FAST_KINDS_B(VARLOK_FAST_STORE_SLOT, Store, G)
#undef VARLOK_FAST_STORE_SLOT
    // One for each kind of the first operand.
#define VARLOK_FAST_SINGLE_SLOT(name, A, B) \
  handlers[VARLOK_FAST_SLOT(k##name, A, B)] = &&l_##name##_##A;
#define VARLOK_FAST_SINGLE_SLOTS(name) VARLOK_FAST_KINDS(VARLOK_FAST_SINGLE_SLOT, name)
    VARLOK_FAST_SINGLE_SLOTS(JumpIfZero)
    VARLOK_FAST_SINGLE_SLOTS(Move)
    VARLOK_FAST_SINGLE_SLOTS(Push)
    VARLOK_FAST_SINGLE_SLOTS(Return)
#undef VARLOK_FAST_SINGLE_SLOTS
#undef VARLOK_FAST_SINGLE_SLOT
  }
  // A fresh flat form for every run: Memory may have changed since.
  reset_compiled_code();
  clear_code_marks();
  const int dep0 = eval_depth;
  const Function* fn = entry_code(entry, handlers);
  if (fn == nullptr || dep0 + fn->depth > kMaxEvalDepth) return evaluate(entry);

  Word* const M = Memory;
  stop_at = step_limit + 1;
  std::int64_t left = stop_at - step_counter;
  Word sp = SP;
  Word fp = FP;
  Word* F = M + fp;  // frame words are F[-distance]
  Word* R = register_file;
  int fun_depth = dep0;
  // Each activation adds at least one level of depth, so there are never
  // more of them than the depth limit allows.
  Activation* act = activations;
  Activation* const bottom = activations;
  Insn* pc = fn->code;
  Word v = 0;
  Word result = 0;
  int site = 0;
  int phase = 0;

#define NEXT goto * (++pc)->go
#define JUMP_TO(target) \
  do {                  \
    pc = (target);      \
    goto * pc->go;      \
  } while (0)
  // The value of an operand of any kind.
#define VALUE_OF(kind, off)                      \
  ((kind) == kFrameBase      ? F[off]            \
   : (kind) == kRegisterBase ? R[off]            \
   : (kind) == kConstantBase ? static_cast<Word>(off) \
                             : M[off])
#define OPA VALUE_OF(pc->sa, pc->a)
#define OPB VALUE_OF(pc->sb, pc->b)
#define OPC VALUE_OF(pc->sc, pc->c)
#define STEPS (stop_at - left)
#define COUNT (STEPS - pc->back)
#define FAULT(message) fault((message), COUNT, sp, fp)
#define SYNC_OUT(count)     \
  do {                      \
    step_counter = (count); \
    SP = sp;                \
    FP = fp;                \
  } while (0)
#define SYNC_IN()         \
  do {                    \
    left = stop_at - step_counter; \
    sp = SP;              \
    fp = FP;              \
    F = M + fp;           \
  } while (0)
  // Hands everything in progress to the unwinder.
#define UNWIND(at_site, at_phase, value, count) \
  do {                                          \
    site = (at_site);                           \
    phase = (at_phase);                         \
    v = (value);                                \
    SYNC_OUT(count);                            \
    goto l_unwind;                              \
  } while (0)
  // The end of a function with value v: its frame goes, the caller's call
  // gets v and the block after the call is counted.
#define RETURN_BODY()                                                          \
  do {                                                                         \
    sp = wrap_sub(fp, pc->c);                                                  \
    fp = M[fp];                                                                \
    F = M + fp;                                                                \
    fn = act->fn;                                                              \
    pc = act->call;                                                            \
    R -= fn->registers;                                                        \
    fun_depth -= pc->y;                                                        \
    --act;                                                                     \
    if (static_cast<std::uint32_t>(fp) - kStackFirst >= kStackWords &&         \
        !frame_fits(fp, fn)) {                                                 \
      UNWIND(pc->site, kPhaseDone, v, STEPS);                                  \
    }                                                                          \
    R[pc->d] = v;                                                              \
    ++pc;                                                                      \
    ENTER_BLOCK();                                                             \
  } while (0)
  // The push of the j-th value of a push instruction when sp, already moved
  // on, lies outside the stack region.
#define PUSH_OUTSIDE(value, j)                                            \
  do {                                                                    \
    if (sp >= kMemoryWords) fault("stack overflow", COUNT + (j), sp, fp); \
    if (sp < 0) fault(kOutOfBound, COUNT + (j), sp, fp);                  \
    M[sp] = (value);                                                      \
    if (is_code_word(sp)) {                                               \
      code_written = true;                                                \
      UNWIND(pc->site, pc->phase + 2 * (j), (value), COUNT + (j));        \
    }                                                                     \
  } while (0)
#define PUSH(value, j)                                                  \
  do {                                                                  \
    sp = wrap_add(sp, 1);                                               \
    if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) {   \
      M[sp] = (value);                                                  \
    } else {                                                            \
      PUSH_OUTSIDE(value, j);                                           \
    }                                                                   \
  } while (0)
  // Two or three pushes: with room for three in the stack region, one test
  // covers them all (each value is still read after the push before it).
#define PUSH_MORE_BODY(A, B)                                                       \
  {                                                                                \
    if (static_cast<std::uint32_t>(sp) - (kStackFirst - 1) < kStackWords - 2) {     \
      M[sp + 1] = A;                                                               \
      M[sp + 2] = B;                                                               \
      if (pc->x == 3) M[sp + 3] = OPC;                                             \
      sp += pc->x;                                                                 \
      NEXT;                                                                        \
    }                                                                              \
    v = A;                                                                         \
    PUSH(v, 0);                                                                    \
    v = B;                                                                         \
    PUSH(v, 1);                                                                    \
    if (pc->x == 3) {                                                              \
      v = OPC;                                                                     \
      PUSH(v, 2);                                                                  \
    }                                                                              \
    NEXT;                                                                          \
  }
  // A new activation for the callee of the instruction at pc (a call or
  // nested code): the caller's state is kept, the callee's registers follow
  // the caller's.
#define ENTER_CALLEE()     \
  do {                     \
    ++act;                 \
    act->fn = fn;          \
    act->call = pc;        \
    R += fn->registers;    \
    fn = pc->callee;       \
    fun_depth += pc->y;    \
  } while (0)
  // Counts the block at pc when it fits, else lets its handler deal with it.
#define ENTER_BLOCK()                        \
  do {                                       \
    if (pc->d > left) goto * pc->go;         \
    left -= pc->d;                           \
    NEXT;                                    \
  } while (0)

  goto * pc->go;

l_Block:
  if (pc->d > left) {
    Insn* copy = copy_last_block(pc, left + 1, handlers);
    left -= pc->d;
    JUMP_TO(copy);
  }
  left -= pc->d;
  NEXT;

#define VARLOK_FAST_OPERATOR_BODY(name, A, B)                           \
  {                                                                     \
    Word a = A;                                                         \
    Word b = B;                                                         \
    R[pc->d] = apply_operator<Op##name>(a, b, FaultAt{left, pc->back, sp, fp});            \
    NEXT;                                                               \
  }
#define VARLOK_FAST_PUSH_OPERATOR_BODY(name, A, B)                      \
  {                                                                     \
    Word a = A;                                                         \
    Word b = B;                                                         \
    v = apply_operator<Op##name>(a, b, FaultAt{left, pc->back, sp, fp});         \
    PUSH(v, 0);                                                         \
    NEXT;                                                               \
  }
#define VARLOK_FAST_JUMP_UNLESS_BODY(name, A, B)                        \
  {                                                                     \
    Word a = A;                                                         \
    Word b = B;                                                         \
    if (apply_operator<Op##name>(a, b, FaultAt{left, pc->back, sp, fp}) == 0) {            \
      left += pc->back;                                                \
      pc = pc->to;                                                      \
      ENTER_BLOCK();                                                    \
    }                                                                   \
    NEXT;                                                               \
  }
  // The step of a loop and its way back to the top block (kLoopAdd, kLoopSub).
#define VARLOK_FAST_LOOP_STEP_BODY(name, A, B)                                         \
  {                                                                                    \
    Word a = A;                                                                        \
    Word b = B;                                                                        \
    Word value = apply_operator<Op##name>(a, b, FaultAt{left, pc->back, sp, fp});       \
    R[pc->d] = value;                                                                  \
    Word* word = pc->sc == kFrameBase ? &F[pc->c] : &M[pc->c];                         \
    *word = value;                                                                     \
    std::int64_t index = word - M;                                                     \
    if (index < kStackFirst && CodeMark[index] != 0) {                                 \
      code_written = true;                                                             \
      UNWIND(pc->site, pc->phase, value, COUNT);                                       \
    }                                                                                  \
    pc = pc->to;                                                                       \
    ENTER_BLOCK();                                                                     \
  }
#define VARLOK_FAST_LOAD_BODY(A, B)                                                     \
  {                                                                                     \
    std::int64_t index = std::int64_t{A} + (B);                                         \
    if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) { \
      FAULT(kOutOfBound);                                                               \
    }                                                                                   \
    R[pc->d] = M[index];                                                                \
    NEXT;                                                                               \
  }
#define VARLOK_FAST_STORE_INDEXED_BODY(A, B)                                            \
  {                                                                                     \
    Word value = A;                                                                     \
    std::int64_t index = std::int64_t{OPC} + (B);                                       \
    if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) { \
      FAULT(kOutOfBound);                                                               \
    }                                                                                   \
    M[index] = value;                                                                   \
    if (is_code_word(index)) {                                                          \
      code_written = true;                                                              \
      UNWIND(pc->site, pc->phase, value, COUNT);                                        \
    }                                                                                   \
    NEXT;                                                                               \
  }
#define VARLOK_FAST_STORE_BODY(A, B_WORD)              \
  {                                                    \
    Word value = A;                                    \
    Word* word = &(B_WORD);                            \
    *word = value;                                     \
    std::int64_t index = word - M;                     \
    if (index < kStackFirst && CodeMark[index] != 0) { \
      code_written = true;                             \
      UNWIND(pc->site, pc->phase, value, COUNT);       \
    }                                                  \
    NEXT;                                              \
  }

  // --- Handlers for any operands.
#define VARLOK_FAST_ANY_OPERATOR(name)                                 \
  l_operator_##name : VARLOK_FAST_OPERATOR_BODY(name, OPA, OPB)       \
  l_jump_unless_##name : VARLOK_FAST_JUMP_UNLESS_BODY(name, OPA, OPB) \
  l_push_operator_##name : VARLOK_FAST_PUSH_OPERATOR_BODY(name, OPA, OPB)
  VARLOK_OPERATORS(VARLOK_FAST_ANY_OPERATOR)
#undef VARLOK_FAST_ANY_OPERATOR
l_LoadIndexed:
  VARLOK_FAST_LOAD_BODY(OPA, OPB)
l_StoreIndexed:
  VARLOK_FAST_STORE_INDEXED_BODY(OPA, OPB)
l_Store:
  if (pc->sb == kFrameBase) VARLOK_FAST_STORE_BODY(OPA, F[pc->b])
  VARLOK_FAST_STORE_BODY(OPA, M[pc->b])
l_JumpIfZero:
  if (OPA == 0) {
    left += pc->back;
    pc = pc->to;
    ENTER_BLOCK();
  }
  NEXT;
l_Jump:
  pc = pc->to;
  ENTER_BLOCK();
l_Move:
  R[pc->d] = OPA;
  NEXT;
l_Push:
  v = OPA;
  sp = wrap_add(sp, 1);
  if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) {
    M[sp] = v;
    NEXT;
  }
  goto l_push_outside;
l_PushMore:
  PUSH_MORE_BODY(OPA, OPB)
l_LoopAdd:
  VARLOK_FAST_LOOP_STEP_BODY(Add, OPA, OPB)
l_LoopSub:
  VARLOK_FAST_LOOP_STEP_BODY(Sub, OPA, OPB)
l_Return:
  v = OPA;
  RETURN_BODY();

  // --- The same, once for each pair of operand kinds.
#define VARLOK_FAST_OPERATOR_PAIR(name, A, B)                                            \
  l_operator_##name##_##A##B : VARLOK_FAST_OPERATOR_BODY(name, VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b)) \
  l_jump_unless_##name##_##A##B : VARLOK_FAST_JUMP_UNLESS_BODY(name, VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b)) \
  l_push_operator_##name##_##A##B : VARLOK_FAST_PUSH_OPERATOR_BODY(name, VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b))
#define VARLOK_FAST_OPERATOR_PAIRS(name) VARLOK_FAST_KINDS(VARLOK_FAST_OPERATOR_PAIR, name)
  VARLOK_OPERATORS(VARLOK_FAST_OPERATOR_PAIRS)
#undef VARLOK_FAST_OPERATOR_PAIRS
#undef VARLOK_FAST_OPERATOR_PAIR
#define VARLOK_FAST_LoadIndexed(A, B) VARLOK_FAST_LOAD_BODY(VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b))
#define VARLOK_FAST_StoreIndexed(A, B) VARLOK_FAST_STORE_INDEXED_BODY(VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b))
#define VARLOK_FAST_STORE_TO_F(A) VARLOK_FAST_STORE_BODY(VARLOK_FAST_VALUE_##A(pc->a), F[pc->b])
#define VARLOK_FAST_STORE_TO_G(A) VARLOK_FAST_STORE_BODY(VARLOK_FAST_VALUE_##A(pc->a), M[pc->b])
#define VARLOK_FAST_STORE_TO_R(A) goto l_Store;  // never chosen
#define VARLOK_FAST_STORE_TO_K(A) goto l_Store;  // never chosen
#define VARLOK_FAST_Store(A, B) VARLOK_FAST_STORE_TO_##B(A)
#define VARLOK_FAST_PushMore(A, B) PUSH_MORE_BODY(VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b))
#define VARLOK_FAST_LoopAdd(A, B) VARLOK_FAST_LOOP_STEP_BODY(Add, VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b))
#define VARLOK_FAST_LoopSub(A, B) VARLOK_FAST_LOOP_STEP_BODY(Sub, VARLOK_FAST_VALUE_##A(pc->a), VARLOK_FAST_VALUE_##B(pc->b))
#define VARLOK_FAST_ACCESS_PAIR(name, A, B) l_##name##_##A##B : VARLOK_FAST_##name(A, B)
  VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_PAIR, LoadIndexed)
  VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_PAIR, StoreIndexed)
  VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_PAIR, Store)
  VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_PAIR, PushMore)
  VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_PAIR, LoopAdd)
  VARLOK_FAST_KINDS(VARLOK_FAST_ACCESS_PAIR, LoopSub)
#undef VARLOK_FAST_ACCESS_PAIR

  // --- Once for each kind of the first operand.
#define VARLOK_FAST_SINGLE_HANDLERS(A)                                \
  l_JumpIfZero_##A:                                                   \
  if (VARLOK_FAST_VALUE_##A(pc->a) == 0) {                            \
    left += pc->back;                                                \
    pc = pc->to;                                                      \
    ENTER_BLOCK();                                                    \
  }                                                                   \
  NEXT;                                                               \
  l_Move_##A:                                                         \
  R[pc->d] = VARLOK_FAST_VALUE_##A(pc->a);                            \
  NEXT;                                                               \
  l_Push_##A:                                                         \
  v = VARLOK_FAST_VALUE_##A(pc->a);                                   \
  sp = wrap_add(sp, 1);                                               \
  if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) {   \
    M[sp] = v;                                                        \
    NEXT;                                                             \
  }                                                                   \
  goto l_push_outside;                                                \
  l_Return_##A:                                                       \
  v = VARLOK_FAST_VALUE_##A(pc->a);                                   \
  RETURN_BODY();
  VARLOK_FAST_SINGLE_HANDLERS(F)
  VARLOK_FAST_SINGLE_HANDLERS(R)
  VARLOK_FAST_SINGLE_HANDLERS(K)
  VARLOK_FAST_SINGLE_HANDLERS(G)
#undef VARLOK_FAST_SINGLE_HANDLERS

l_push_outside:
  // v is the value and sp already points past the stack region.
  PUSH_OUTSIDE(v, 0);
  NEXT;

l_Call:
l_FunNode : {
  // The first time: find the callee and keep what the call checks.
  const Function* callee = function_at(pc->x, handlers);
  if (callee == nullptr || !callee->compiled) goto l_call_by_walk;
  pc->callee = callee;
  pc->a = kMaxEvalDepth - pc->y - callee->depth;
  pc->b = fn->registers + callee->registers;
  pc->c = callee->high;
  pc->to = callee->code;
  pc->go = callee->registers <= kRegistersPerLevel * pc->y ? &&l_call_known : &&l_call_counted;
  goto * pc->go;
}
l_call_counted:
  // A callee with more registers than its levels of depth allow for: entered
  // only while the registers in use stay within the bound at its depth.
  if (R - register_file + pc->b >
      kMaxRegisters + std::int64_t{kRegistersPerLevel} * (fun_depth + pc->y)) {
    goto l_call_by_walk;
  }
l_call_known : {
  // The callee's fun evaluation is the last one counted in this block.
  if (fun_depth > pc->a) goto l_call_by_walk;
  std::int64_t saved = std::int64_t{sp} + pc->c;
  if (static_cast<std::uint64_t>(saved - kStackFirst) >= kStackWords) goto l_call_by_walk;
  M[saved] = fp;
  ENTER_CALLEE();
  fp = static_cast<Word>(saved);
  sp = fp;
  F = M + fp;
  // The callee's first block, counted here.
  pc = pc->to;
  ENTER_BLOCK();
}
l_call_by_walk:
  // The fun evaluation has not begun for the plain walk: it counts it itself.
  SYNC_OUT(STEPS - 1);
  eval_depth = fun_depth + pc->y - 1;
  v = evaluate(pc->x);
  goto l_after_walk;

l_Nested : {
  // The first time: compile the node's code and keep what entering it checks.
  const Function* code = nested_code(pc->x, fn, handlers);
  if (code == nullptr || !code->compiled) goto l_nested_by_walk;
  pc->callee = code;
  pc->a = kMaxEvalDepth - pc->y - code->depth;
  pc->b = fn->registers + code->registers;
  pc->to = code->code;
  pc->go = &&l_nested_known;
  goto l_nested_known;
}
l_nested_known:
  // Entered like a call, without a frame; the registers stay within their
  // bound as for a callee (l_call_counted).
  if (fun_depth > pc->a) goto l_nested_by_walk;
  if (R - register_file + pc->b >
      kMaxRegisters + std::int64_t{kRegistersPerLevel} * (fun_depth + pc->y)) {
    goto l_nested_by_walk;
  }
  ENTER_CALLEE();
  pc = pc->to;
  ENTER_BLOCK();
l_nested_by_walk:
  // Nothing of the node is counted yet.
  SYNC_OUT(STEPS);
  eval_depth = fun_depth + pc->y;
  v = evaluate(pc->x);
  goto l_after_walk;

l_ReturnNested:
  // Back to the instruction that entered the nested code, on the same frame.
  v = OPA;
  fn = act->fn;
  pc = act->call;
  R -= fn->registers;
  fun_depth -= pc->y;
  --act;
  R[pc->d] = v;
  ++pc;
  ENTER_BLOCK();

l_CallReference:
  SYNC_OUT(STEPS);
  eval_depth = fun_depth + pc->y - 1;
  v = evaluate(pc->x);
  goto l_after_walk;

l_Reference:
  SYNC_OUT(COUNT);
  eval_depth = fun_depth + pc->y;
  v = evaluate(pc->x);
l_after_walk:
  SYNC_IN();
  if (code_written || !frame_fits(fp, fn)) UNWIND(pc->site, pc->phase, v, STEPS);
  R[pc->d] = v;
  NEXT;

l_Sys : {
  Word value = OPA;
  switch (pc->x) {
    case 1:
      print_number(value);
      R[pc->d] = 0;
      NEXT;
    case 2:
      print_char(static_cast<char>(value & 0xFF));
      R[pc->d] = 0;
      NEXT;
    case 9:
      R[pc->d] = heap_top;
      NEXT;
    default:
      SYNC_OUT(COUNT);
      v = system_call_action(pc->x, value);
      if (code_written) UNWIND(pc->site, pc->phase, v, COUNT);
      R[pc->d] = v;
      NEXT;
  }
}

l_New : {
  Word n = OPA;
  if (heap_top >= kHeapLimit) FAULT("out of memory");
  R[pc->d] = heap_top;
  heap_top = wrap_add(heap_top, n);
  NEXT;
}

l_ReturnTop:
  result = OPA;
  SYNC_OUT(STEPS);
  eval_depth = dep0;
  return result;

l_LimitFault:
  SYNC_OUT(stop_at + 1);
  fatal_error("infinite loop\n");

l_unwind:
  // The machine's globals are current; act is the caller of the running
  // function (or the base when the entry code runs).
  result = hand_over(act, bottom, fn, R, fun_depth, site, phase, v);
  eval_depth = dep0;
  return result;
}

#undef NEXT
#undef JUMP_TO
#undef VALUE_OF
#undef OPA
#undef OPB
#undef OPC
#undef COUNT
#undef STEPS
#undef FAULT
#undef SYNC_OUT
#undef SYNC_IN
#undef UNWIND
#undef ENTER_BLOCK
#undef ENTER_CALLEE
#undef PUSH_OUTSIDE
#undef PUSH
#undef PUSH_MORE_BODY
#undef RETURN_BODY

}  // namespace fast

Word evaluate_fast(Word entry) { return fast::interpret(entry); }

}  // namespace varlok::simulator
