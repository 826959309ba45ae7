// The flat interpreter: runs the flat form (flat_code.h) with exactly the
// meaning of `evaluate` (machine.h), on an explicit stack of activations, not
// on the host's stack.
//
// Exactness.
// - Steps: each block counts its evaluations on entry when they all fit below
//   the limit. When they do not, the block's instructions up to the first one
//   that comes after the evaluation the plain walk would stop at are copied,
//   followed by kLimitFault, and the copy runs: every effect before that
//   evaluation happens, then the run stops with the same count.
// - Depth: a function runs here only when its whole nesting fits below the
//   depth limit; otherwise its evaluation goes to `evaluate`.
// - Faults report the count of evaluations begun before them (`back`).
// - Self-modifying code: the compiler marks every word it reads. A store into
//   a marked word turns code_written on; the instruction that made it (or that
//   sees it after a call into the plain walk) hands every evaluation still in
//   progress, innermost first, to `unwind`, which finishes each the way
//   `evaluate` would, reading Memory afresh. The same happens when a function
//   returns to a frame pointer outside the stack, which flat code cannot use.
#include "simulator/flat_evaluator.h"

#include <cstdint>

#include "simulator/flat_code.h"
#include "simulator/machine.h"
#include "common/output.h"
#include "simulator/system_calls.h"
#include "common/word.h"

namespace varlok::simulator {

namespace flat {

namespace {

constexpr const char* kOutOfBound = "access memory out of bound";
constexpr std::uint32_t kStackFirst = kStackBase + 1;
constexpr std::uint32_t kStackWords = kMemoryWords - kStackFirst;

// The caller's state while a function runs. Its registers lie just below the
// callee's, and its fun depth is the callee's less the call's `y`.
struct Activation {
  const Function* fn;
  Insn* call;  // the caller's call instruction
};

constexpr int kRegisterWords = 1 << 21;
constexpr int kMaxActivations = kMaxEvalDepth + 2;
constexpr int kScratchInsns = (1 << 15) + 1;

Word register_file[kRegisterWords];
Activation activations[kMaxActivations];
Insn scratch[kScratchInsns];

// Whether code of fn may run on frame pointer fp (see Function::frame_floor).
bool frame_fits(Word fp, const Function* fn) {
  return fp >= fn->frame_floor && fp < kMemoryWords;
}

Word apply(int opcode, Word a, Word b) {
  switch (opcode) {
    case OpAdd: return wrap_add(a, b);
    case OpSub: return wrap_sub(a, b);
    case OpMul: return wrap_mul(a, b);
    case OpDiv:
      if (b == 0) fatal_error("division by zero");
      return b == -1 ? wrap_sub(0, a) : a / b;
    case OpEq: return a == b;
    case OpLt: return a < b;
    case OpGt: return a > b;
    case OpAnd: return a & b;
    case OpShr: return shift_right(a, b);
    default: return shift_left(a, b);
  }
}

// Finishing evaluations in progress the way `evaluate` does, on the machine's
// globals (step_counter, SP, FP are current when it starts).
class Unwinder {
 public:
  Unwinder(const Function* fn, Word* registers, int fun_depth)
      : fn_(fn), registers_(registers), fun_depth_(fun_depth) {}

  // Finishes site `site` of the running function from `phase` with value v,
  // then every site above it, then the callers' activations down to `bottom`.
  Word run(Activation* act, const Activation* bottom, int site, int phase, Word v) {
    for (;;) {
      const Site& s = fn_->sites[site];
      v = finish(s, phase, v);
      if (s.kind == kSiteTop) return v;
      if (s.kind == kSiteFun) {
        if (act == bottom) return v;  // never: a function always has a caller
        fun_depth_ -= act->call->y;
        fn_ = act->fn;
        registers_ -= fn_->registers;
        site = act->call->site;
        phase = kPhaseDone;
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

  const Function* fn_;
  Word* registers_;
  int fun_depth_;
};

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void fault(const char* message, std::int64_t count,
                                                         Word sp, Word fp) {
  step_counter = count;
  SP = sp;
  FP = fp;
  fatal_error(message);
}

// The instructions of the block that starts after `block` up to the first
// one that comes at or after its evaluation number `limit_at` (1 for its
// first), then kLimitFault. Returns the copy's first instruction.
Insn* copy_last_block(const Insn* block, std::int64_t limit_at, const void* fault_go) {
  const std::int32_t count = block->d;
  const Insn* p = block + 1;
  int n = 0;
  while (p->op != kBlock && count - p->back < limit_at && n < kScratchInsns - 1) {
    scratch[n++] = *p++;
  }
  scratch[n] = Insn{};
  scratch[n].op = kLimitFault;
  scratch[n].go = fault_go;
  return scratch;
}

}  // namespace

// Operand kinds as handler-name letters: frame word, register, constant,
// global word.
#define VARLOK_FLAT_KIND_F kFrameBase
#define VARLOK_FLAT_KIND_R kRegisterBase
#define VARLOK_FLAT_KIND_K kConstantBase
#define VARLOK_FLAT_KIND_G kGlobalBase
#define VARLOK_FLAT_VALUE_F(off) F[off]
#define VARLOK_FLAT_VALUE_R(off) R[off]
#define VARLOK_FLAT_VALUE_K(off) (off)
#define VARLOK_FLAT_VALUE_G(off) M[off]
// X(op, A, B) for every pair of operand kinds.
#define VARLOK_FLAT_KINDS_B(X, op, A) X(op, A, F) X(op, A, R) X(op, A, K) X(op, A, G)
#define VARLOK_FLAT_KINDS(X, op)                                           \
  VARLOK_FLAT_KINDS_B(X, op, F) VARLOK_FLAT_KINDS_B(X, op, R)             \
  VARLOK_FLAT_KINDS_B(X, op, K) VARLOK_FLAT_KINDS_B(X, op, G)
// The instructions whose handlers are written once per pair of operand kinds.
#define VARLOK_FLAT_PAIRED(X)                                                    \
  X(Add) X(Sub) X(Mul) X(Div) X(Eq) X(Lt) X(Gt) X(And) X(Shr) X(Shl)              \
  X(JumpUnlessEq) X(JumpUnlessLt) X(JumpUnlessGt) X(LoadIndexed) X(StoreIndexed) \
  X(Store)
// ... and once per kind of their first operand.
#define VARLOK_FLAT_SINGLE(X) X(JumpIfZero) X(Move) X(Push) X(Return)

Word interpret(Word entry) {
  static const void* handlers[kFlatOpCount * 16];
  if (handlers[0] == nullptr) {
    // Every instruction kind has a handler of its own for any operands ...
#define VARLOK_FLAT_HANDLER(name)                                           \
  for (int k = 0; k < 16; ++k) handlers[k##name * 16 + k] = &&l_##name;
    VARLOK_FLAT_OPS(VARLOK_FLAT_HANDLER)
#undef VARLOK_FLAT_HANDLER
    // ... and the common ones one for each kind of operands.
#define VARLOK_FLAT_PAIR_ENTRY(op, A, B)                                    \
  handlers[(k##op * 4 + VARLOK_FLAT_KIND_##A) * 4 + VARLOK_FLAT_KIND_##B] = \
      &&l_##op##_##A##B;
#define VARLOK_FLAT_PAIR_ENTRIES(op) VARLOK_FLAT_KINDS(VARLOK_FLAT_PAIR_ENTRY, op)
    VARLOK_FLAT_PAIRED(VARLOK_FLAT_PAIR_ENTRIES)
#undef VARLOK_FLAT_PAIR_ENTRIES
#undef VARLOK_FLAT_PAIR_ENTRY
#define VARLOK_FLAT_SINGLE_ENTRY(op, A, B)                                  \
  handlers[(k##op * 4 + VARLOK_FLAT_KIND_##A) * 4 + VARLOK_FLAT_KIND_##B] = \
      &&l_##op##_##A;
#define VARLOK_FLAT_SINGLE_ENTRIES(op) VARLOK_FLAT_KINDS(VARLOK_FLAT_SINGLE_ENTRY, op)
    VARLOK_FLAT_SINGLE(VARLOK_FLAT_SINGLE_ENTRIES)
#undef VARLOK_FLAT_SINGLE_ENTRIES
#undef VARLOK_FLAT_SINGLE_ENTRY
  }

  // A fresh flat form for every run: Memory may have changed since.
  reset_flat_code();
  clear_code_marks();
  const int dep0 = eval_depth;
  const Function* fn = entry_code(entry, handlers);
  if (fn == nullptr || dep0 + fn->depth > kMaxEvalDepth) return evaluate(entry);

  Word* const M = Memory;
  std::int64_t steps = step_counter;
  const std::int64_t stop = step_limit + 1;
  Word sp = SP;
  Word fp = FP;
  Word* F = M + fp;  // frame words are F[-distance]
  Word* R = register_file;
  Word* const register_end = register_file + kRegisterWords;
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

  // The value of an operand of any kind.
  auto value_of = [&](std::uint8_t kind, std::int32_t off) -> Word {
    switch (kind) {
      case kFrameBase: return F[off];
      case kRegisterBase: return R[off];
      case kConstantBase: return off;
      default: return M[off];
    }
  };

#define NEXT goto * (++pc)->go
#define JUMP_TO(target) \
  do {                  \
    pc = (target);      \
    goto * pc->go;      \
  } while (0)
#define OPA value_of(pc->sa, pc->a)
#define OPB value_of(pc->sb, pc->b)
#define OPC value_of(pc->sc, pc->c)
#define COUNT (steps - pc->back)
#define FAULT(message) fault((message), COUNT, sp, fp)
#define SYNC_OUT(count)     \
  do {                      \
    step_counter = (count); \
    SP = sp;                \
    FP = fp;                \
  } while (0)
#define SYNC_IN()         \
  do {                    \
    steps = step_counter; \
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
  // Counts the block at pc when it fits, else lets its handler deal with it.
#define ENTER_BLOCK()                        \
  do {                                       \
    if (steps + pc->d > stop) goto * pc->go; \
    steps += pc->d;                          \
    NEXT;                                    \
  } while (0)

  goto * pc->go;

l_Block:
  if (steps + pc->d > stop) {
    Insn* copy = copy_last_block(pc, stop + 1 - steps, handlers[kLimitFault * 16]);
    steps += pc->d;
    JUMP_TO(copy);
  }
  steps += pc->d;
  NEXT;

  // --- Handlers for any operands (the specialised ones below do the same).
#define VARLOK_FLAT_ADD(a, b) wrap_add(a, b)
#define VARLOK_FLAT_SUB(a, b) wrap_sub(a, b)
#define VARLOK_FLAT_MUL(a, b) wrap_mul(a, b)
#define VARLOK_FLAT_EQ(a, b) ((a) == (b))
#define VARLOK_FLAT_LT(a, b) ((a) < (b))
#define VARLOK_FLAT_GT(a, b) ((a) > (b))
#define VARLOK_FLAT_AND(a, b) ((a) & (b))
#define VARLOK_FLAT_SHR(a, b) shift_right(a, b)
#define VARLOK_FLAT_SHL(a, b) shift_left(a, b)
#define VARLOK_FLAT_BINARY_BODY(expression, A, B) \
  {                                               \
    Word a = A;                                   \
    Word b = B;                                   \
    R[pc->d] = expression(a, b);                  \
    NEXT;                                         \
  }
#define VARLOK_FLAT_DIV_BODY(A, B)                \
  {                                               \
    Word a = A;                                   \
    Word b = B;                                   \
    if (b == 0) FAULT("division by zero");        \
    R[pc->d] = b == -1 ? wrap_sub(0, a) : a / b;  \
    NEXT;                                         \
  }
#define VARLOK_FLAT_JUMP_BODY(test, A, B) \
  {                                       \
    if (!test(A, B)) {                    \
      steps -= pc->back;                  \
      pc = pc->to;                        \
      ENTER_BLOCK();                      \
    }                                     \
    NEXT;                                 \
  }
#define VARLOK_FLAT_LOAD_BODY(A, B)                                                     \
  {                                                                                     \
    std::int64_t index = std::int64_t{A} + (B);                                         \
    if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) { \
      FAULT(kOutOfBound);                                                               \
    }                                                                                   \
    R[pc->d] = M[index];                                                                \
    NEXT;                                                                               \
  }
#define VARLOK_FLAT_STORE_INDEXED_BODY(A, B)                                            \
  {                                                                                     \
    Word value = A;                                                                     \
    std::int64_t index = std::int64_t{OPC} + (B);                                       \
    if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) { \
      FAULT(kOutOfBound);                                                               \
    }                                                                                   \
    M[index] = value;                                                                   \
    if (index < kStackFirst && CodeMark[index] != 0) {                                  \
      code_written = true;                                                              \
      UNWIND(pc->site, pc->phase, value, COUNT);                                        \
    }                                                                                   \
    NEXT;                                                                               \
  }
#define VARLOK_FLAT_STORE_BODY(A, B_WORD)                   \
  {                                                         \
    Word value = A;                                         \
    Word* word = &(B_WORD);                                 \
    *word = value;                                          \
    std::int64_t index = word - M;                          \
    if (index < kStackFirst && CodeMark[index] != 0) {      \
      code_written = true;                                  \
      UNWIND(pc->site, pc->phase, value, COUNT);            \
    }                                                       \
    NEXT;                                                   \
  }

l_Add: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_ADD, OPA, OPB)
l_Sub: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_SUB, OPA, OPB)
l_Mul: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_MUL, OPA, OPB)
l_Div: VARLOK_FLAT_DIV_BODY(OPA, OPB)
l_Eq: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_EQ, OPA, OPB)
l_Lt: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_LT, OPA, OPB)
l_Gt: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_GT, OPA, OPB)
l_And: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_AND, OPA, OPB)
l_Shr: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_SHR, OPA, OPB)
l_Shl: VARLOK_FLAT_BINARY_BODY(VARLOK_FLAT_SHL, OPA, OPB)
l_JumpUnlessEq: VARLOK_FLAT_JUMP_BODY(VARLOK_FLAT_EQ, OPA, OPB)
l_JumpUnlessLt: VARLOK_FLAT_JUMP_BODY(VARLOK_FLAT_LT, OPA, OPB)
l_JumpUnlessGt: VARLOK_FLAT_JUMP_BODY(VARLOK_FLAT_GT, OPA, OPB)
l_Jump:
  pc = pc->to;
  ENTER_BLOCK();
l_LoadIndexed: VARLOK_FLAT_LOAD_BODY(OPA, OPB)
l_StoreIndexed: VARLOK_FLAT_STORE_INDEXED_BODY(OPA, OPB)
l_Store:
  if (pc->sb == kFrameBase) VARLOK_FLAT_STORE_BODY(OPA, F[pc->b])
  VARLOK_FLAT_STORE_BODY(OPA, M[pc->b])

  // --- The same, once for each pair of operand kinds.
#define VARLOK_FLAT_PAIR(op, A, B, body) \
  l_##op##_##A##B : body
#define VARLOK_FLAT_ARITH(op, A, B, expression) \
  l_##op##_##A##B : VARLOK_FLAT_BINARY_BODY(expression, VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
#define VARLOK_FLAT_Add(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_ADD)
#define VARLOK_FLAT_Sub(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_SUB)
#define VARLOK_FLAT_Mul(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_MUL)
#define VARLOK_FLAT_Eq(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_EQ)
#define VARLOK_FLAT_Lt(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_LT)
#define VARLOK_FLAT_Gt(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_GT)
#define VARLOK_FLAT_And(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_AND)
#define VARLOK_FLAT_Shr(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_SHR)
#define VARLOK_FLAT_Shl(op, A, B) VARLOK_FLAT_ARITH(op, A, B, VARLOK_FLAT_SHL)
#define VARLOK_FLAT_Div(op, A, B) \
  l_##op##_##A##B : VARLOK_FLAT_DIV_BODY(VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
#define VARLOK_FLAT_JumpUnlessEq(op, A, B) \
  l_##op##_##A##B : VARLOK_FLAT_JUMP_BODY(VARLOK_FLAT_EQ, VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
#define VARLOK_FLAT_JumpUnlessLt(op, A, B) \
  l_##op##_##A##B : VARLOK_FLAT_JUMP_BODY(VARLOK_FLAT_LT, VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
#define VARLOK_FLAT_JumpUnlessGt(op, A, B) \
  l_##op##_##A##B : VARLOK_FLAT_JUMP_BODY(VARLOK_FLAT_GT, VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
#define VARLOK_FLAT_LoadIndexed(op, A, B) \
  l_##op##_##A##B : VARLOK_FLAT_LOAD_BODY(VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
#define VARLOK_FLAT_StoreIndexed(op, A, B) \
  l_##op##_##A##B : VARLOK_FLAT_STORE_INDEXED_BODY(VARLOK_FLAT_VALUE_##A(pc->a), VARLOK_FLAT_VALUE_##B(pc->b))
  // A store's second operand is the word it writes: a frame or a global word.
#define VARLOK_FLAT_STORE_TO_F(A) VARLOK_FLAT_STORE_BODY(VARLOK_FLAT_VALUE_##A(pc->a), F[pc->b])
#define VARLOK_FLAT_STORE_TO_G(A) VARLOK_FLAT_STORE_BODY(VARLOK_FLAT_VALUE_##A(pc->a), M[pc->b])
#define VARLOK_FLAT_STORE_TO_R(A) goto l_Store;
#define VARLOK_FLAT_STORE_TO_K(A) goto l_Store;
#define VARLOK_FLAT_Store(op, A, B) l_##op##_##A##B : VARLOK_FLAT_STORE_TO_##B(A)
#define VARLOK_FLAT_PAIRED_HANDLERS(op) VARLOK_FLAT_KINDS(VARLOK_FLAT_##op, op)
  VARLOK_FLAT_PAIRED(VARLOK_FLAT_PAIRED_HANDLERS)

  // --- Once for each kind of the first operand.
#define VARLOK_FLAT_SINGLE_HANDLERS(A)                 \
  l_JumpIfZero_##A:                                    \
  if (VARLOK_FLAT_VALUE_##A(pc->a) == 0) {             \
    steps -= pc->back;                                 \
    pc = pc->to;                                       \
    ENTER_BLOCK();                                     \
  }                                                    \
  NEXT;                                                \
  l_Move_##A:                                          \
  R[pc->d] = VARLOK_FLAT_VALUE_##A(pc->a);             \
  NEXT;                                                \
  l_Push_##A : {                                       \
    v = VARLOK_FLAT_VALUE_##A(pc->a);                  \
    sp = wrap_add(sp, 1);                              \
    if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) { \
      M[sp] = v;                                       \
      NEXT;                                            \
    }                                                  \
    goto l_push_outside;                               \
  }                                                    \
  l_Return_##A:                                        \
  v = VARLOK_FLAT_VALUE_##A(pc->a);                    \
  goto l_return;
  VARLOK_FLAT_SINGLE_HANDLERS(F)
  VARLOK_FLAT_SINGLE_HANDLERS(R)
  VARLOK_FLAT_SINGLE_HANDLERS(K)
  VARLOK_FLAT_SINGLE_HANDLERS(G)
l_JumpIfZero:
l_Move:
l_Push:
l_Return:
  // Never reached: these have a handler for every kind of operand.
  JUMP_TO(pc);

l_push_outside:
  // v is the value and sp already points past the stack region.
  if (sp >= kMemoryWords) FAULT("stack overflow");
  if (sp < 0) FAULT(kOutOfBound);
  M[sp] = v;
  if (CodeMark[sp] != 0) {
    code_written = true;
    UNWIND(pc->site, pc->phase, v, COUNT);
  }
  NEXT;

l_Call:
l_FunNode : {
  // The callee's fun evaluation is the last one counted in this block.
  const Function* callee = pc->callee;
  if (callee == nullptr) {
    callee = function_at(pc->x, handlers);
    if (callee == nullptr || !callee->compiled) goto l_call_by_walk;
    pc->callee = callee;
    pc->a = pc->y + callee->depth;
    pc->b = fn->registers + callee->registers;
    pc->c = callee->high;
  }
  if (fun_depth + pc->a > kMaxEvalDepth || R + pc->b > register_end) goto l_call_by_walk;
  std::int64_t saved = std::int64_t{sp} + pc->c;
  if (static_cast<std::uint64_t>(saved - kStackFirst) >= kStackWords) goto l_call_by_walk;
  M[saved] = fp;
  ++act;
  act->fn = fn;
  act->call = pc;
  R += fn->registers;
  fn = callee;
  fun_depth += pc->y;
  fp = static_cast<Word>(saved);
  sp = fp;
  F = M + fp;
  // The callee's first block, counted here.
  pc = fn->code;
  ENTER_BLOCK();
}
l_call_by_walk:
  // The fun evaluation has not begun for the plain walk: it counts it itself.
  SYNC_OUT(steps - 1);
  eval_depth = fun_depth + pc->y - 1;
  v = evaluate(pc->x);
  goto l_after_walk;

l_CallReference:
  SYNC_OUT(steps);
  eval_depth = fun_depth + pc->y - 1;
  v = evaluate(pc->x);
  goto l_after_walk;

l_Reference:
  SYNC_OUT(COUNT);
  eval_depth = fun_depth + pc->y;
  v = evaluate(pc->x);
l_after_walk:
  SYNC_IN();
  if (code_written || !frame_fits(fp, fn)) UNWIND(pc->site, pc->phase, v, steps);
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

l_return:
  // v is the function's value.
  sp = wrap_sub(fp, fn->low);
  fp = M[fp];
  F = M + fp;
  fn = act->fn;
  pc = act->call;
  R -= fn->registers;
  fun_depth -= pc->y;
  --act;
  if (static_cast<std::uint32_t>(fp) - kStackFirst >= kStackWords && !frame_fits(fp, fn)) {
    UNWIND(pc->site, kPhaseDone, v, steps);
  }
  R[pc->d] = v;
  // The block after the call, counted here.
  ++pc;
  ENTER_BLOCK();

l_ReturnTop:
  result = OPA;
  SYNC_OUT(steps);
  eval_depth = dep0;
  return result;

l_LimitFault:
  SYNC_OUT(stop + 1);
  fatal_error("infinite loop\n");

l_unwind : {
  // The machine's globals are current; act is the caller of the running
  // function (or the base when the entry code runs).
  Unwinder u(fn, R, fun_depth);
  result = u.run(act, bottom, site, phase, v);
  eval_depth = dep0;
  return result;
}
}

#undef NEXT
#undef JUMP_TO
#undef OPA
#undef OPB
#undef OPC
#undef COUNT
#undef FAULT
#undef SYNC_OUT
#undef SYNC_IN
#undef UNWIND
#undef ENTER_BLOCK

}  // namespace flat

Word evaluate_flat(Word entry) { return flat::interpret(entry); }

}  // namespace varlok::simulator
