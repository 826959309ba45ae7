// The machine's state and its checked accessors, and the reference walk.

#include "simulator/machine.h"

#include <cstring>
#include <stdexcept>

#include "common/big_stack.h"
#include "common/fun_header.h"
#include "common/output.h"
#include "simulator/operators.h"

namespace varlok::simulator {

Word Memory[kMemoryWords];
// SP names the last pushed word, not the next free one: push_word raises it before storing, so the
// first push lands at kStackBase + 1.
Word SP = kStackBase;
Word FP = kStackBase;
Word heap_top = kFirstPair;
std::int64_t step_counter = 0;
std::int64_t step_limit = kStepLimit;
int eval_depth = 0;
std::int64_t print_visits = 0;
Word token_area = 0;
std::int64_t print_read_limit = kPrintReadLimit;
unsigned char CodeMark[kMemoryWords];
// With no marks set, this is -1 and marks_low is kMemoryWords, an empty range that
// clear_code_marks recognises by high < low.
std::int64_t code_mark_high = -1;
bool code_written = false;
#ifdef VARLOK_OBSERVE_EVALUATION
EvaluationObserver* evaluation_observer = nullptr;
Word observed_place = 0;
#endif

namespace {

// The lowest marked index; with code_mark_high the range that clearing
// has to cover.
std::int64_t marks_low = kMemoryWords;

// The walk has reached the end of a stack that the host gave it smaller than
// the deepest legal nesting needs (common/big_stack.h).
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void stack_too_short() {
  // A host failure is thrown instead of going through fatal_error. The throw skips the
  // `--eval_depth` of every open evaluation, so the machine state stays as it was at that point.
  throw std::runtime_error("cannot reserve the evaluation stack");
}

}  // namespace

void fatal_error(const char* message) {
  print_string("error: ");
  print_string(message);
  print_char('\n');
  exit_program(1);
}

Word head_of(Word i) {
  // Nil reads as nil without touching Memory, which lets list walks run off the end without a test
  // of their own.
  if (i == 0) return 0;
  if (i < 0 || i >= kPairIndexLimit) fatal_error("access memory out of bound");
  return Memory[i];
}

Word tail_of(Word i) {
  if (i == 0) return 0;
  if (i < 0 || i >= kPairIndexLimit) fatal_error("access memory out of bound");
  return Memory[i + 1];
}

// The index is 64 bits wide so that callers' sums cannot wrap into range: base -2147483648 plus i
// -2147483646 faults here, where a 32-bit sum would name word 2. Index 0 is an ordinary word here,
// unlike in head_of.
Word& memory_at(std::int64_t index) {
  if (index < 0 || index >= kMemoryWords) fatal_error("access memory out of bound");
  return Memory[index];
}

// The index is not checked; the caller must pass one inside Memory.
void mark_code_word(std::int64_t index) {
  CodeMark[index] = 1;
  if (index < marks_low) marks_low = index;
  if (index > code_mark_high) code_mark_high = index;
}

void clear_code_marks() {
  if (code_mark_high >= marks_low) {
    std::memset(CodeMark + marks_low, 0, static_cast<std::size_t>(code_mark_high - marks_low + 1));
  }
  marks_low = kMemoryWords;
  code_mark_high = -1;
  code_written = false;
}

void store_word(std::int64_t index, Word w) {
  Word& word = memory_at(index);
  // Comes after memory_at, so only an index inside Memory is noted.
  note_store(index);
  word = w;
}

void push_word(Word w) {
  SP = wrap_add(SP, 1);
  if (SP >= kMemoryWords) fatal_error("stack overflow");
  store_word(SP, w);
}

Word alloc_memory(Word n) {
  return allocate(n, [](const char* message) { fatal_error(message); });
}

// step_limit and print_read_limit keep their values across a reset.
void reset_machine() {
  std::memset(Memory, 0, sizeof Memory);
  SP = kStackBase;
  FP = kStackBase;
  heap_top = kFirstPair;
  step_counter = 0;
  eval_depth = 0;
  print_visits = 0;
  token_area = 0;
  clear_code_marks();
}

namespace {

[[noreturn]] void fault(const char* message) { fatal_error(message); }

[[noreturn]] void unknown_op(int opcode) {
  print_number(opcode);
  print_char(' ');
  // fatal_error adds its own newline, so opcode 99 prints "99 error: unknown op" followed by an
  // empty line.
  fatal_error("unknown op\n");
}

// Builds the frame of a relocated function header (common/fun_header.h),
// evaluates the body and removes the frame again.
Word run_frame(int shape, Word args) {
  // SP is at the last pushed argument here. Words that the distance passes over keep their old
  // contents.
  std::int64_t saved = std::int64_t{SP} + frame_fp_distance(shape);
  if (saved >= kMemoryWords) fatal_error("stack overflow");
  store_word(saved, FP);
  FP = static_cast<Word>(saved);
  SP = FP;
  Word result = evaluate(first_of(args));
  // Must precede the restore of FP, since the frame is measured from the current FP, and that word
  // holds the caller's FP.
  SP = wrap_sub(FP, frame_words(shape));
  FP = memory_at(FP);
  return result;
}

// The call protocol: push each argument's value, then evaluate the callee's
// definition pair, whose header pops them again.
Word run_call(int target, Word args) {
  // Each value is pushed before the next argument is evaluated, so a call inside a later argument
  // builds its frame above the values already pushed and removes it again.
  for (Word p = args; p != 0; p = tail_of(p)) push_word(evaluate(head_of(VARLOK_OBSERVE_PLACE(p))));
  // A call takes three depth levels: the call itself, the definition pair and the body.
  return evaluate(target);
}

}  // namespace

Word evaluate(Word x) {
  VARLOK_OBSERVE_ENTER(x);
  // The old count is compared: with a limit of 2, counts 0, 1 and 2 pass and the fourth evaluation
  // stops. Nil counts as a step too, but returns before it takes a depth level.
  if (step_counter++ > step_limit) fatal_error("infinite loop\n");
  if (x == 0) return VARLOK_OBSERVE_LEAVE(0);
  if (++eval_depth > kMaxEvalDepth) fatal_error("evaluation too deep");
  if (stack_exhausted()) stack_too_short();
  Word args = 0;
  // x is either an instruction word without arguments or the index of a pair whose head is the
  // instruction and whose tail is the argument list.
  if (!is_instruction(x)) {
    args = tail_of(x);
    x = head_of(x);
  }
  Decoded d = decode_word(x);
  if (!is_opcode(d.opcode)) unknown_op(d.opcode);
  Word result = 0;
  // Every opcode of the table has its case (-Wswitch); the operators share
  // one, with their meaning from operators.h.
  switch (static_cast<Opcode>(d.opcode)) {
    case OpIf: {
      Word c = evaluate(first_of(args));
      result = c != 0 ? evaluate(second_of(args)) : evaluate(third_of(args));
      break;
    }
    // Yields the last body value, or 0 if the body never ran.
    case OpWhile:
      for (;;) {
        if (evaluate(first_of(args)) == 0) break;
        result = evaluate(second_of(args));
      }
      break;
    case OpDo:
      for (Word p = args; p != 0; p = tail_of(p))
        result = evaluate(head_of(VARLOK_OBSERVE_PLACE(p)));
      break;
    case OpNew:
      result = alloc_memory(evaluate(first_of(args)));
      break;
#define VARLOK_OPERATOR_CASE(name) case Op##name:
      VARLOK_OPERATORS(VARLOK_OPERATOR_CASE)
#undef VARLOK_OPERATOR_CASE
      {
        // Both operands are evaluated, left first, before the operator is applied; no operator
        // skips its right side.
        Word a = evaluate(first_of(args));
        Word b = evaluate(second_of(args));
        result = apply_any_operator(d.opcode, a, b, fault);
        break;
      }
    case OpCall:
      result = run_call(d.operand, args);
      break;
    case OpGet:
      // Slots count down from FP: with FP 5000, operand 2 reads word 4998.
      result = memory_at(std::int64_t{FP} - d.operand);
      break;
    case OpPut: {
      Word v = evaluate(first_of(args));
      store_word(std::int64_t{FP} - d.operand, v);
      result = v;
      break;
    }
    case OpLit:
    case OpStr:
      result = d.operand;
      break;
    case OpLdx: {
      Word i = evaluate(first_of(args));
      // Read after the index is evaluated, so an index expression that assigns this slot changes
      // the base used.
      Word base = memory_at(std::int64_t{FP} - d.operand);
      result = memory_at(std::int64_t{base} + i);
      break;
    }
    case OpStx: {
      Word i = evaluate(first_of(args));
      Word v = evaluate(second_of(args));
      // The base is read last, after index and value, and so sees what either of them stored.
      Word base = memory_at(std::int64_t{FP} - d.operand);
      store_word(std::int64_t{base} + i, v);
      result = v;
      break;
    }
    case OpFun:
      result = run_frame(d.operand, args);
      break;
    case OpSys:
      result = system_call_action(d.operand, evaluate(first_of(args)));
      break;
    case OpLd:
      // The operand is an absolute Memory index; FP plays no part.
      result = memory_at(d.operand);
      break;
    case OpSt: {
      Word v = evaluate(first_of(args));
      store_word(d.operand, v);
      result = v;
      break;
    }
    case OpLdy: {
      Word i = evaluate(first_of(args));
      // The word at the operand holds the base, so the element is found through two reads, each
      // with its own bounds check.
      Word base = memory_at(d.operand);
      result = memory_at(std::int64_t{base} + i);
      break;
    }
    case OpSty: {
      Word i = evaluate(first_of(args));
      Word v = evaluate(second_of(args));
      Word base = memory_at(d.operand);
      store_word(std::int64_t{base} + i, v);
      result = v;
      break;
    }
  }
  --eval_depth;
  return VARLOK_OBSERVE_LEAVE(result);
}

}  // namespace varlok::simulator
