// The fast evaluator's interpreter loop (fast_evaluator.h): runs the flat
// form (fast_code.h) with exactly the meaning of `evaluate` (machine.h), on
// an explicit stack of activations, not on the host's stack.
//
// Handlers: a kind of shape Any (fast_instructions.h) has one, the label
// l_<name>; the others one for each base of their first operand or of their
// first two (frame word F, register R, constant K, global G), generated from
// the kind's body HANDLE_<name>, so that those operands are read without a
// test. The handler table is generated from the instruction list; the
// compiler picks each instruction's handler from it (handler_slot).
//
// Exactness.
// - Steps: each block counts its evaluations on entry when they all fit below
//   the limit. When they do not, the block's instructions up to the first one
//   that comes after the evaluation the reference walk stops at are copied,
//   followed by kLimitFault, and the copy runs: every effect before that
//   evaluation happens, then the run stops with the same count. An
//   instruction that stands for evaluations inside it (evaluations_inside)
//   and in which the stop falls is split there.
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

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "common/output.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "simulator/fast_code.h"
#include "simulator/fast_compiler.h"
#include "simulator/fast_handover.h"
#include "simulator/fast_recording.h"
#include "simulator/machine.h"
#include "simulator/operators.h"
#include "simulator/system_calls.h"

namespace varlok::simulator {

namespace fast {

namespace {

constexpr const char* kOutOfBound = "access memory out of bound";
constexpr std::uint32_t kStackWords = kMemoryWords - kStackFirst;

// Registers. The entry code has at most kMaxRegisters of them; beyond it,
// the registers in use never exceed kRegistersPerLevel for each level of
// depth of the running function: a callee with at most that many for each
// level its call adds is entered without a test, any other is entered only
// where the bound still holds. The depth limit then bounds them all.
constexpr int kRegistersPerLevel = 16;
constexpr int kScratchInsns = (1 << 15) + 1;

// The register file and the activations hold the levels of depth up to
// held_depth; a call or nested code that would go deeper makes them grow,
// up to the depth limit. Each activation adds at least one level of depth,
// so there are never more of them than held_depth + 2. They are had from the
// host as the depth is reached, zero-filled like static storage, and kept
// across runs; what the host cannot give throws std::bad_alloc.
constexpr int kFirstHeldDepth = 1024;
Word* register_file = nullptr;
Activation* activations = nullptr;
int held_depth = 0;
// The evaluation depth the running run began at, restored when it ends. Kept
// here rather than in a local, so that the handlers need no register for it.
int run_depth = 0;
// The copy of a last block (copy_last_block), as long as the longest yet.
Insn* scratch = nullptr;
int scratch_size = 0;

// A zero-filled array of `count` T that holds the `old_count` items of `old`
// (an array of grown's, or nullptr), which it replaces.
template <typename T>
T* grown(T* old, std::size_t old_count, std::size_t count) {
#ifdef __linux__
  // Mapped whole pages, which the kernel moves without copying and without
  // holding old and new at once.
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto bytes = [](std::size_t n) { return (n * sizeof(T) + page - 1) / page * page; };
  void* p = old == nullptr
                ? ::mmap(nullptr, bytes(count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0)
                : ::mremap(old, bytes(old_count), bytes(count), MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<T*>(p);
#else
  T* p = static_cast<T*>(std::calloc(count, sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  if (old != nullptr) std::memcpy(static_cast<void*>(p), old, old_count * sizeof(T));
  std::free(old);
  return p;
#endif
}

std::size_t register_words(int depth) {
  return std::size_t{kMaxRegisters} + std::size_t{kRegistersPerLevel} * (depth + 1);
}

// Makes the register file and the activations hold `depth` levels (at most
// kMaxEvalDepth); they may move.
void hold_depth(int depth) {
  if (depth <= held_depth) return;
  int held = held_depth == 0 ? kFirstHeldDepth : held_depth;
  while (held < depth) held *= 2;
  if (held > kMaxEvalDepth) held = kMaxEvalDepth;
  const std::size_t old_activations = held_depth == 0 ? 0 : held_depth + 2;
  register_file = grown(register_file, held_depth == 0 ? 0 : register_words(held_depth),
                        register_words(held));
  activations = grown(activations, old_activations, static_cast<std::size_t>(held) + 2);
  held_depth = held;
}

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
  const std::int32_t count = block->evaluations();
  const Insn* p = block + 1;
  int n = 0;
  int needed = 0;
  while (p[needed].op != kBlock && count - p[needed].back < limit_at && needed < kScratchInsns - 4) {
    ++needed;
  }
  // Room for the copy, a push split into its parts and kLimitFault.
  if (scratch_size < needed + 4) {
    scratch = grown(scratch, scratch_size, static_cast<std::size_t>(needed) + 4);
    scratch_size = needed + 4;
  }
  while (p->op != kBlock && count - p->back < limit_at && n < kScratchInsns - 4) {
    std::int64_t before = count - p->back;  // evaluations of the block before p
    if (before + evaluations_inside(*p) < limit_at) {
      scratch[n++] = *p++;
      continue;
    }
    // The limit falls inside p: it stands for leaves pushed in a row, and
    // only those before the limit are pushed, one instruction each.
    const Operand values[] = {p->first(), p->second(), p->third()};
    for (int j = 0; before + j < limit_at; ++j) {
      Insn& part = scratch[n++];
      part = *p;
      part.op = kPush;
      part.sa = values[j].base;
      part.a = values[j].offset;
      part.x = 1;
      part.back = p->back - j;
      part.phase = p->phase + 2 * j;
      part.go = handlers[handler_slot(kPush, part.sa, 0)];
    }
    break;
  }
  scratch[n] = Insn{};
  scratch[n].op = kLimitFault;
  scratch[n].go = handlers[handler_slot(kLimitFault, 0, 0)];
  return scratch;
}

// The ways out of the interpreter into the reference walk, each after the
// hook that may refuse it (before_reference_walk). Calls of their own rather
// than code in `interpret`: the hook's test and call there change how the
// compiler keeps the loop's state in registers, and the hot handlers with it.
[[gnu::noinline]] Word evaluate_after_hook(Word entry) {
  if (before_reference_walk != nullptr) before_reference_walk();
  return evaluate(entry);
}
[[gnu::noinline]] Word hand_over_after_hook(const Activation* act, const Function* fn,
                                            const Word* registers, int fun_depth, int site,
                                            int phase, Word v) {
  if (before_reference_walk != nullptr) before_reference_walk();
  return hand_over(act, activations, fn, registers, fun_depth, site, phase, v);
}

// The recording instance's host (fast_recording.h); null in the plain one.
// What the handlers keep while recording lives in globals of types that no
// other store of the loop can alias (a byte store would make the compiler
// read everything again after it), and goes to the host at each capture.
FastRecorder* recorder = nullptr;
constexpr int kRecordPages = (kMemoryWords >> kRecordPageShift) + 1;
bool written_page[kRecordPages];
std::int64_t recorded_stores = 0;
std::int64_t recorded_calls = 0;
std::int64_t recorded_calls_made = 0;  // system calls made outside the loop's own handling
std::int64_t capture_step = 0;
std::int64_t capture_left = 0;  // the count of steps left (`left`) at capture_step

void hand_to_recorder() {
  recorder->stores = recorded_stores;
  recorder->calls = recorded_calls;
  recorder->system_calls = recorded_calls_made;
  for (int p = 0; p < kRecordPages; ++p) {
    if (!written_page[p]) continue;
    recorder->dirty[p] = 1;
    written_page[p] = false;
  }
}

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void stop_recording() { throw FastRecordingStopped{}; }

[[gnu::cold]] [[gnu::noinline]] void capture_here(const Activation* act, const Function* fn,
                                                  const Word* registers, int site, int phase,
                                                  Word v) {
  hand_to_recorder();
  FastPoint point{activations, act, fn, registers, site, phase, v};
  capture_step = recorder->capture(recorder->host, point);
  capture_left = stop_at - capture_step;
}

}  // namespace

// Operand bases as handler-name letters: frame word, register, constant,
// global word; and the value of an operand of each.
#define VARLOK_FAST_VALUE_F(off) F[off]
#define VARLOK_FAST_VALUE_R(off) R[off]
#define VARLOK_FAST_VALUE_K(off) (off)
#define VARLOK_FAST_VALUE_G(off) M[off]
#define VARLOK_FAST_A(base) VARLOK_FAST_VALUE_##base(pc->a)
#define VARLOK_FAST_B(base) VARLOK_FAST_VALUE_##base(pc->b)

// The handler table (fast_instructions.h, handler_slot), generated from the
// instruction list: for each kind the 16 handlers of its operand bases in
// the order F, R, K, G of a, and of b within each. Shape Any: the label
// l_<name>. First: l_<name>_<a>. Pair: l_<name>_<a><b>. StoreTarget:
// l_<name>_<a><b> for b a frame or global word, l_<name> for the others
// (never chosen).
#define VARLOK_FAST_SLOTS_Any(l) &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, \
                                 &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l,
#define VARLOK_FAST_SLOTS_FIRST_(l, a) &&l##_##a, &&l##_##a, &&l##_##a, &&l##_##a,
#define VARLOK_FAST_SLOTS_First(l) \
  VARLOK_FAST_SLOTS_FIRST_(l, F) VARLOK_FAST_SLOTS_FIRST_(l, R) \
  VARLOK_FAST_SLOTS_FIRST_(l, K) VARLOK_FAST_SLOTS_FIRST_(l, G)
#define VARLOK_FAST_SLOTS_PAIR_(l, a) &&l##_##a##F, &&l##_##a##R, &&l##_##a##K, &&l##_##a##G,
#define VARLOK_FAST_SLOTS_Pair(l) \
  VARLOK_FAST_SLOTS_PAIR_(l, F) VARLOK_FAST_SLOTS_PAIR_(l, R) \
  VARLOK_FAST_SLOTS_PAIR_(l, K) VARLOK_FAST_SLOTS_PAIR_(l, G)
#define VARLOK_FAST_SLOTS_TARGET_(l, a) &&l##_##a##F, &&l, &&l, &&l##_##a##G,
#define VARLOK_FAST_SLOTS_StoreTarget(l) \
  VARLOK_FAST_SLOTS_TARGET_(l, F) VARLOK_FAST_SLOTS_TARGET_(l, R) \
  VARLOK_FAST_SLOTS_TARGET_(l, K) VARLOK_FAST_SLOTS_TARGET_(l, G)
#define VARLOK_FAST_SLOTS_One(name, shape) VARLOK_FAST_SLOTS_##shape(l_##name)
#define VARLOK_FAST_SLOTS_PerOperator(name, shape) VARLOK_FAST_EACH_OPERATOR_OF(name)
#define VARLOK_FAST_SLOTS_ROW(name, family, shape, resumes, inside, meaning) \
  VARLOK_FAST_SLOTS_##family(name, shape)

// The handlers of the shapes other than Any, from the body HANDLE_<name> of
// the kind (HANDLE_<name>(op, A, B) for a family, with its operator): its
// operands' values are read as their bases say. StoreTarget: B is the word
// stored into.
#define VARLOK_FAST_FIRST_(name, a) l_##name##_##a : HANDLE_##name(VARLOK_FAST_A(a))
#define VARLOK_FAST_HANDLERS_First(name) \
  VARLOK_FAST_FIRST_(name, F) VARLOK_FAST_FIRST_(name, R) \
  VARLOK_FAST_FIRST_(name, K) VARLOK_FAST_FIRST_(name, G)
#define VARLOK_FAST_PAIR_(name, a, b) \
  l_##name##_##a##b : HANDLE_##name(VARLOK_FAST_A(a), VARLOK_FAST_B(b))
#define VARLOK_FAST_PAIRS_(name, a) \
  VARLOK_FAST_PAIR_(name, a, F) VARLOK_FAST_PAIR_(name, a, R) \
  VARLOK_FAST_PAIR_(name, a, K) VARLOK_FAST_PAIR_(name, a, G)
#define VARLOK_FAST_HANDLERS_Pair(name) \
  VARLOK_FAST_PAIRS_(name, F) VARLOK_FAST_PAIRS_(name, R) \
  VARLOK_FAST_PAIRS_(name, K) VARLOK_FAST_PAIRS_(name, G)
#define VARLOK_FAST_TARGET_(name, a) \
  VARLOK_FAST_PAIR_(name, a, F) VARLOK_FAST_PAIR_(name, a, G)
#define VARLOK_FAST_HANDLERS_StoreTarget(name)                                     \
  l_##name : if (pc->sb == kFrameBase) HANDLE_##name(OPA, F[pc->b]) HANDLE_##name(OPA, M[pc->b]) \
  VARLOK_FAST_TARGET_(name, F) VARLOK_FAST_TARGET_(name, R)                        \
  VARLOK_FAST_TARGET_(name, K) VARLOK_FAST_TARGET_(name, G)
#define VARLOK_FAST_OPERATOR_PAIR_(name, op, a, b) \
  l_##name##_##op##_##a##b : HANDLE_##name(op, VARLOK_FAST_A(a), VARLOK_FAST_B(b))
#define VARLOK_FAST_OPERATOR_PAIRS_(name, op, a)                                 \
  VARLOK_FAST_OPERATOR_PAIR_(name, op, a, F) VARLOK_FAST_OPERATOR_PAIR_(name, op, a, R) \
  VARLOK_FAST_OPERATOR_PAIR_(name, op, a, K) VARLOK_FAST_OPERATOR_PAIR_(name, op, a, G)
#define VARLOK_FAST_OPERATOR_HANDLERS_(name, op)                               \
  VARLOK_FAST_OPERATOR_PAIRS_(name, op, F) VARLOK_FAST_OPERATOR_PAIRS_(name, op, R) \
  VARLOK_FAST_OPERATOR_PAIRS_(name, op, K) VARLOK_FAST_OPERATOR_PAIRS_(name, op, G)
#define VARLOK_FAST_HANDLERS_Any(name)
#define VARLOK_FAST_HANDLERS_One(name, shape) VARLOK_FAST_HANDLERS_##shape(name)
#define VARLOK_FAST_HANDLERS_PerOperator(name, shape) VARLOK_FAST_EACH_OPERATOR_OF(name)
#define VARLOK_FAST_HANDLERS_ROW(name, family, shape, resumes, inside, meaning) \
  VARLOK_FAST_HANDLERS_##family(name, shape)

template <bool kRecording>
Word interpret(Word entry) {
#define VARLOK_FAST_PER_OPERATOR(name, op) VARLOK_FAST_SLOTS_Pair(l_##name##_##op)
  static const void* const handlers[] = {VARLOK_FAST_INSTRUCTIONS(VARLOK_FAST_SLOTS_ROW)};
#undef VARLOK_FAST_PER_OPERATOR
  static_assert(sizeof handlers / sizeof handlers[0] == kHandlerSlots,
                "every instruction kind has its 16 handlers");
  // A fresh flat form for every run: Memory may have changed since.
  reset_compiled_code();
  clear_code_marks();
  const Function* fn = entry_code(entry, handlers);
  if (fn == nullptr || eval_depth + fn->depth > kMaxEvalDepth) {
    if constexpr (kRecording) stop_recording();
    return evaluate_after_hook(entry);
  }
  hold_depth(eval_depth + fn->depth);
  run_depth = eval_depth;

  Word* const M = Memory;
  stop_at = step_limit + 1;
  if constexpr (kRecording) capture_left = stop_at - capture_step;
  std::int64_t left = stop_at - step_counter;
  Word sp = SP;
  Word fp = FP;
  Word* F = M + fp;  // frame words are F[-distance]
  Word* R = register_file;
  int fun_depth = run_depth;
  // Each activation adds at least one level of depth, so there are never
  // more of them than the depth limit allows.
  Activation* act = activations;
  Insn* pc = fn->code;
  Word v = 0;
  Word result = 0;
  int site = 0;
  int phase = 0;

#define NEXT goto * (++pc)->go
  // The recording instance: a write into Memory marks its page and counts
  // as a store; a store or a return at or after the capture step hands the
  // point to the capture.
#define RECORD_WRITE(index)                                                 \
  do {                                                                      \
    if constexpr (kRecording) {                                             \
      written_page[static_cast<std::size_t>(index) >> kRecordPageShift] = true; \
      ++recorded_stores;                                                    \
    }                                                                       \
  } while (0)
#define RECORD_POINT(at_site, at_phase, value)                              \
  do {                                                                      \
    if constexpr (kRecording) {                                             \
      if (left <= capture_left) [[unlikely]] {                              \
        SYNC_OUT(COUNT);                                                    \
        capture_here(act, fn, R, (at_site), (at_phase), (value));           \
      }                                                                     \
    }                                                                       \
  } while (0)
#define RECORDING_ENDS()                            \
  do {                                              \
    if constexpr (kRecording) stop_recording();     \
  } while (0)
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
#define FAULT_AT FaultAt{left, pc->back, sp, fp}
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
    sp = wrap_sub(fp, pc->frame_words());                                      \
    fp = M[fp];                                                                \
    F = M + fp;                                                                \
    fn = act->fn;                                                              \
    pc = act->call;                                                            \
    R -= fn->registers;                                                        \
    fun_depth -= pc->depth();                                                  \
    --act;                                                                     \
    if (static_cast<std::uint32_t>(fp) - kStackFirst >= kStackWords &&         \
        !frame_fits(fp, fn)) {                                                 \
      UNWIND(pc->site, kPhaseDone, v, STEPS);                                  \
    }                                                                          \
    R[pc->dest()] = v;                                                         \
    if constexpr (kRecording) ++recorded_calls;                                \
    RECORD_POINT(pc->site, kPhaseDone, v);                                     \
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
    RECORD_WRITE(sp);                                                     \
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
      RECORD_WRITE(sp);                                                 \
    } else {                                                            \
      PUSH_OUTSIDE(value, j);                                           \
    }                                                                   \
  } while (0)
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
    fun_depth += pc->depth(); \
  } while (0)
  // The register file and the activations made to hold `depth` levels; the
  // interpreter's places in them move with them.
#define HOLD_DEPTH(depth)                              \
  do {                                                 \
    const std::ptrdiff_t r_at = R - register_file;     \
    const std::ptrdiff_t act_at = act - activations;   \
    hold_depth(depth);                                 \
    R = register_file + r_at;                          \
    act = activations + act_at;                        \
  } while (0)
  // Counts the block at pc when it fits, else lets its handler deal with it.
#define ENTER_BLOCK()                                 \
  do {                                                \
    if (pc->evaluations() > left) goto * pc->go;      \
    left -= pc->evaluations();                        \
    NEXT;                                             \
  } while (0)
  // The value a of a jump, when 0 the jump is taken.
#define JUMP_IF_ZERO(a)     \
  if ((a) == 0) {           \
    left += pc->back;       \
    pc = pc->to;            \
    ENTER_BLOCK();          \
  }                         \
  NEXT;

  // --- The bodies of the kinds whose handlers follow their operands' bases
  // (fast_instructions.h); A and B are the values of operands a and b.
#define HANDLE_JumpIfZero(A) JUMP_IF_ZERO(A)
#define HANDLE_Move(A)    \
  R[pc->dest()] = A;      \
  NEXT;
#define HANDLE_Push(A)                                                \
  v = A;                                                              \
  sp = wrap_add(sp, 1);                                               \
  if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) {   \
    M[sp] = v;                                                        \
    RECORD_WRITE(sp);                                                 \
    NEXT;                                                             \
  }                                                                   \
  goto l_push_outside;
#define HANDLE_Return(A) \
  v = A;                 \
  RETURN_BODY();
#define HANDLE_LoadIndexed(A, B)                                                        \
  {                                                                                     \
    std::int64_t index = std::int64_t{A} + (B);                                         \
    if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) { \
      FAULT(kOutOfBound);                                                               \
    }                                                                                   \
    R[pc->dest()] = M[index];                                                           \
    NEXT;                                                                               \
  }
#define HANDLE_StoreIndexed(A, B)                                                       \
  {                                                                                     \
    Word value = A;                                                                     \
    std::int64_t index = std::int64_t{OPC} + (B);                                       \
    if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) { \
      FAULT(kOutOfBound);                                                               \
    }                                                                                   \
    M[index] = value;                                                                   \
    RECORD_WRITE(index);                                                                \
    if (is_code_word(index)) {                                                          \
      code_written = true;                                                              \
      UNWIND(pc->site, pc->phase, value, COUNT);                                        \
    }                                                                                   \
    RECORD_POINT(pc->site, pc->phase, value);                                           \
    NEXT;                                                                               \
  }
#define HANDLE_Store(A, B_WORD)                        \
  {                                                    \
    Word value = A;                                    \
    Word* word = &(B_WORD);                            \
    *word = value;                                     \
    std::int64_t index = word - M;                     \
    RECORD_WRITE(index);                               \
    if (index < kStackFirst && CodeMark[index] != 0) { \
      code_written = true;                             \
      UNWIND(pc->site, pc->phase, value, COUNT);       \
    }                                                  \
    RECORD_POINT(pc->site, pc->phase, value);          \
    NEXT;                                              \
  }
  // Two or three pushes: with room for three in the stack region, one test
  // covers them all (each value is still read after the push before it).
#define HANDLE_PushMore(A, B)                                                      \
  {                                                                                \
    if (static_cast<std::uint32_t>(sp) - (kStackFirst - 1) < kStackWords - 2) {     \
      M[sp + 1] = A;                                                               \
      M[sp + 2] = B;                                                               \
      if (pc->values() == 3) M[sp + 3] = OPC;                                      \
      RECORD_WRITE(sp + 1);                                                        \
      RECORD_WRITE(sp + 2);                                                        \
      if (pc->values() == 3) RECORD_WRITE(sp + 3);                                 \
      sp += pc->values();                                                          \
      NEXT;                                                                        \
    }                                                                              \
    v = A;                                                                         \
    PUSH(v, 0);                                                                    \
    v = B;                                                                         \
    PUSH(v, 1);                                                                    \
    if (pc->values() == 3) {                                                       \
      v = OPC;                                                                     \
      PUSH(v, 2);                                                                  \
    }                                                                              \
    NEXT;                                                                          \
  }
  // The families: one body each, with its operator's meaning
  // (simulator/operators.h).
#define HANDLE_Operator(op, A, B)                             \
  {                                                           \
    Word a = A;                                               \
    Word b = B;                                               \
    R[pc->dest()] = apply_operator<Op##op>(a, b, FAULT_AT);   \
    NEXT;                                                     \
  }
#define HANDLE_PushOperator(op, A, B)                         \
  {                                                           \
    Word a = A;                                               \
    Word b = B;                                               \
    v = apply_operator<Op##op>(a, b, FAULT_AT);               \
    PUSH(v, 0);                                               \
    NEXT;                                                     \
  }
#define HANDLE_JumpUnless(op, A, B)                           \
  {                                                           \
    Word a = A;                                               \
    Word b = B;                                               \
    JUMP_IF_ZERO(apply_operator<Op##op>(a, b, FAULT_AT))      \
  }
  // The step of a loop and its way back to the top block.
#define HANDLE_LoopStep(op, A, B)                                          \
  {                                                                        \
    Word a = A;                                                            \
    Word b = B;                                                            \
    Word value = apply_operator<Op##op>(a, b, FAULT_AT);                   \
    R[pc->dest()] = value;                                                 \
    Word* word = pc->sc == kFrameBase ? &F[pc->c] : &M[pc->c];             \
    *word = value;                                                         \
    std::int64_t index = word - M;                                         \
    RECORD_WRITE(index);                                                   \
    if (index < kStackFirst && CodeMark[index] != 0) {                     \
      code_written = true;                                                 \
      UNWIND(pc->site, pc->phase, value, COUNT);                           \
    }                                                                      \
    RECORD_POINT(pc->site, pc->phase, value);                              \
    pc = pc->to;                                                           \
    ENTER_BLOCK();                                                         \
  }

  goto * pc->go;

l_Block:
  if (pc->evaluations() > left) {
    Insn* copy = copy_last_block(pc, left + 1, handlers);
    left -= pc->evaluations();
    JUMP_TO(copy);
  }
  left -= pc->evaluations();
  NEXT;

  // --- Every handler of the shapes First, Pair and StoreTarget.
#define VARLOK_FAST_PER_OPERATOR(name, op) VARLOK_FAST_OPERATOR_HANDLERS_(name, op)
  VARLOK_FAST_INSTRUCTIONS(VARLOK_FAST_HANDLERS_ROW)
#undef VARLOK_FAST_PER_OPERATOR

l_push_outside:
  // v is the value and sp already points past the stack region.
  PUSH_OUTSIDE(v, 0);
  NEXT;

l_Jump:
  pc = pc->to;
  ENTER_BLOCK();

l_Call:
l_FunNode : {
  // The first time: find the callee and keep what the call checks.
  const Function* callee = function_at(pc->pair(), handlers);
  if (callee == nullptr || !callee->compiled) goto l_call_by_walk;
  pc->callee = callee;
  pc->deepest_caller = held_depth - pc->depth() - callee->depth;
  pc->call_registers = fn->registers + callee->registers;
  pc->callee_high = callee->high;
  pc->callee_code = callee->code;
  pc->go = callee->registers <= kRegistersPerLevel * pc->depth() ? &&l_call_known
                                                                 : &&l_call_counted;
  goto * pc->go;
}
l_call_counted:
  // A callee with more registers than its levels of depth allow for: entered
  // only while the registers in use stay within the bound at its depth.
  if (R - register_file + pc->call_registers >
      kMaxRegisters + std::int64_t{kRegistersPerLevel} * (fun_depth + pc->depth())) {
    goto l_call_by_walk;
  }
l_call_known : {
  // The callee's fun evaluation is the last one counted in this block.
  if (fun_depth > pc->deepest_caller) goto l_call_deeper;
  std::int64_t saved = std::int64_t{sp} + pc->callee_high;
  if (static_cast<std::uint64_t>(saved - kStackFirst) >= kStackWords) goto l_call_by_walk;
  M[saved] = fp;
  RECORD_WRITE(saved);
  if constexpr (kRecording) ++recorded_calls;
  ENTER_CALLEE();
  fp = static_cast<Word>(saved);
  sp = fp;
  F = M + fp;
  // The callee's first block, counted here.
  pc = pc->callee_code;
  ENTER_BLOCK();
}
l_call_deeper:
  // Deeper than the registers and activations hold so far.
  if (fun_depth > kMaxEvalDepth - pc->depth() - pc->callee->depth) goto l_call_by_walk;
  HOLD_DEPTH(fun_depth + pc->depth() + pc->callee->depth);
  pc->deepest_caller = held_depth - pc->depth() - pc->callee->depth;
  goto l_call_known;
l_call_by_walk:
  RECORDING_ENDS();
  // The fun evaluation has not begun for the plain walk: it counts it itself.
  SYNC_OUT(STEPS - 1);
  eval_depth = fun_depth + pc->depth() - 1;
  v = evaluate(pc->pair());
  goto l_after_walk;

l_Nested : {
  // The first time: compile the node's code and keep what entering it checks.
  const Function* code = nested_code(pc->word(), fn, handlers);
  if (code == nullptr || !code->compiled) goto l_nested_by_walk;
  pc->callee = code;
  pc->deepest_caller = held_depth - pc->depth() - code->depth;
  pc->call_registers = fn->registers + code->registers;
  pc->callee_code = code->code;
  pc->go = &&l_nested_known;
  goto l_nested_known;
}
l_nested_known:
  // Entered like a call, without a frame; the registers stay within their
  // bound as for a callee (l_call_counted).
  if (fun_depth > pc->deepest_caller) goto l_nested_deeper;
  if (R - register_file + pc->call_registers >
      kMaxRegisters + std::int64_t{kRegistersPerLevel} * (fun_depth + pc->depth())) {
    goto l_nested_by_walk;
  }
  ENTER_CALLEE();
  pc = pc->callee_code;
  ENTER_BLOCK();
l_nested_deeper:
  if (fun_depth > kMaxEvalDepth - pc->depth() - pc->callee->depth) goto l_nested_by_walk;
  HOLD_DEPTH(fun_depth + pc->depth() + pc->callee->depth);
  pc->deepest_caller = held_depth - pc->depth() - pc->callee->depth;
  goto l_nested_known;
l_nested_by_walk:
  RECORDING_ENDS();
  // Nothing of the node is counted yet.
  SYNC_OUT(STEPS);
  eval_depth = fun_depth + pc->depth();
  v = evaluate(pc->word());
  goto l_after_walk;

l_ReturnNested:
  // Back to the instruction that entered the nested code, on the same frame.
  v = OPA;
  fn = act->fn;
  pc = act->call;
  R -= fn->registers;
  fun_depth -= pc->depth();
  --act;
  R[pc->dest()] = v;
  ++pc;
  ENTER_BLOCK();

l_CallReference:
  RECORDING_ENDS();
  SYNC_OUT(STEPS);
  eval_depth = fun_depth + pc->depth() - 1;
  v = evaluate(pc->pair());
  goto l_after_walk;

l_Reference:
  RECORDING_ENDS();
  SYNC_OUT(COUNT);
  eval_depth = fun_depth + pc->depth();
  v = evaluate(pc->word());
l_after_walk:
  SYNC_IN();
  if (code_written || !frame_fits(fp, fn)) UNWIND(pc->site, pc->phase, v, STEPS);
  R[pc->dest()] = v;
  NEXT;

l_Sys : {
  Word value = OPA;
  // The calls that neither read input nor stop the run are made in place.
  Word simple = 0;
  if (simple_system_call(pc->system_call(), value, &simple)) {
    R[pc->dest()] = simple;
    NEXT;
  }
  SYNC_OUT(COUNT);
  v = system_call_action(pc->system_call(), value);
  if constexpr (kRecording) {
    ++recorded_calls_made;
    // The token's words and its end, one store.
    if (pc->system_call() == 3) {
      ++recorded_stores;
      const std::size_t length = std::strlen(Token);
      for (std::size_t k = 0; k <= length; ++k) {
        written_page[(static_cast<std::size_t>(token_area) + k) >> kRecordPageShift] = true;
      }
    }
  }
  if (code_written) UNWIND(pc->site, pc->phase, v, COUNT);
  R[pc->dest()] = v;
  NEXT;
}

l_New:
  R[pc->dest()] = allocate(OPA, FAULT_AT);
  NEXT;

l_ReturnTop:
  RECORDING_ENDS();
  result = OPA;
  SYNC_OUT(STEPS);
  eval_depth = run_depth;
  return result;

l_LimitFault:
  RECORDING_ENDS();
  SYNC_OUT(stop_at + 1);
  fatal_error("infinite loop\n");

l_unwind:
  RECORDING_ENDS();
  // The machine's globals are current; act is the caller of the running
  // function (or the base when the entry code runs).
  result = hand_over_after_hook(act, fn, R, fun_depth, site, phase, v);
  eval_depth = run_depth;
  return result;
}

}  // namespace fast

void (*before_reference_walk)() = nullptr;

Word evaluate_fast(Word entry) { return fast::interpret<false>(entry); }

void record_fast(Word entry, FastRecorder& r) {
  fast::recorder = &r;
  fast::recorded_stores = r.stores;
  fast::recorded_calls = r.calls;
  fast::recorded_calls_made = r.system_calls;
  fast::capture_step = r.capture_at;
  std::fill(std::begin(fast::written_page), std::end(fast::written_page), false);
  try {
    fast::interpret<true>(entry);
  } catch (...) {
    fast::hand_to_recorder();
    fast::recorder = nullptr;
    throw;
  }
  fast::hand_to_recorder();
  fast::recorder = nullptr;
  throw FastRecordingStopped{};
}

}  // namespace varlok::simulator
