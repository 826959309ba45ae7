// The reference walk on an explicit stack (see explicit_walk.h).
//
// Each opcode's case in `evaluate` becomes a few phases: a phase ends where
// `evaluate` would call itself (the element is pushed as a new record in
// phase kEntering) or store into Memory; the record goes on in its next
// phase with the value handed back. The reads, checks and stores of each
// phase are those of `evaluate`, in its order.

#include "simulator/explicit_walk.h"

#include <algorithm>
#include <cstring>

#include "common/fun_header.h"
#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "simulator/machine.h"
#include "simulator/operators.h"
#include "simulator/system_calls.h"

namespace varlok::simulator {

namespace {

// Set by cases that store and then return, so that a run can stop between the store and the
// return. It must differ from kEntering and from the phases 0 to 3 used in `resume`.
constexpr std::uint8_t kDone = 254;  // the result is in `value`: leave

[[noreturn]] void fault(const char* message) { fatal_error(message); }

[[noreturn]] void unknown_op(int opcode) {
  print_number(opcode);
  print_char(' ');
  fatal_error("unknown op\n");
}

bool is_call_or_fun(Word x) {
  int op = evaluated_opcode(x);
  return op == OpCall || op == OpFun;
}

// Bit n lies in byte n / 8, lowest bit first: n = 10 is bit 2 of byte 1.
bool bit(const std::uint8_t* bits, std::int64_t n) { return (bits[n >> 3] >> (n & 7)) & 1; }
void set_bit(std::uint8_t* bits, std::uint32_t n) { bits[n >> 3] |= static_cast<std::uint8_t>(1u << (n & 7)); }

}  // namespace

// Gives 0 instead of a fault for a word that is neither an instruction nor a pair index in range,
// because `push` asks about words that `begin` has not checked yet.
int evaluated_opcode(Word x) {
  if (x == 0) return 0;
  if (is_instruction(x)) return decode_word(x).opcode;
  if (x < 0 || x >= kPairIndexLimit) return 0;
  return decode_word(Memory[x]).opcode;
}

// Resets the walk's own state only; the machine's globals (Memory, SP, FP, the step counter) must
// already be set up.
void ExplicitWalk::start(Word entry) {
  stack_.clear();
  regs_ = WalkRegisters{};
  tail_.clear();
  sink_.clear();
  returned_ = Evaluation{};
  last_store_ = -1;
  last_read_ = -1;
  read_watched_ = false;
  low_water_ = 0;
  // The first event, the entry's beginning, has happened: a run stands
  // before the step of its first evaluation is counted.
  StopWhen none;
  // `push` tests when_, so a condition left from an earlier run must be gone before the entry is
  // pushed.
  when_ = none;
  push(entry, 0);
}

// Makes a run that is already over, so that `run` returns End at once. The length counts the whole
// output, though only its last kOutputTail bytes are kept.
void ExplicitWalk::end_before_start(int status, const std::string& output) {
  stack_.clear();
  regs_ = WalkRegisters{};
  regs_.ended = true;
  regs_.status = status;
  regs_.output_length = static_cast<std::int64_t>(output.size());
  tail_ = output.size() > kOutputTail ? output.substr(output.size() - kOutputTail) : output;
  stopped_ = Stopped::End;
}

void ExplicitWalk::restore(const WalkRegisters& regs, std::vector<Evaluation> stack,
                           const std::string& tail) {
  regs_ = regs;
  stack_ = std::move(stack);
  tail_ = tail;
  sink_.clear();
  last_store_ = -1;
  last_read_ = -1;
  read_watched_ = false;
  // The lowest index the top of the stack has had since the restore. Only the top record is ever
  // changed, so the records below this index are still as restored.
  low_water_ = stack_.empty() ? 0 : stack_.size() - 1;
}

std::vector<std::pair<std::int64_t, Word>> ExplicitWalk::recent() const {
  std::vector<std::pair<std::int64_t, Word>> out;
  std::int64_t n = std::min<std::int64_t>(regs_.recent_count, kRecentValues);
  // Oldest value first. `finish` advances the slot and the count together, so value k lies in slot
  // k % kRecentValues. Were the ring 4 long, a count of 6 would give k = 2 to 5, from slots 2, 3,
  // 0, 1.
  for (std::int64_t k = regs_.recent_count - n; k < regs_.recent_count; ++k) {
    out.push_back({regs_.recent_keys[k % kRecentValues], regs_.recent_values[k % kRecentValues]});
  }
  return out;
}

void ExplicitWalk::drain_output() {
  flush_output();
  if (sink_.empty()) return;
  if (copy_ != nullptr) copy_->append(sink_);
  regs_.output_length += static_cast<std::int64_t>(sink_.size());
  // New output at least as long as the tail replaces it whole; anything shorter is appended and
  // the excess cut from the front.
  if (sink_.size() >= kOutputTail) {
    tail_.assign(sink_, sink_.size() - kOutputTail, kOutputTail);
  } else {
    tail_ += sink_;
    if (tail_.size() > kOutputTail) tail_.erase(0, tail_.size() - kOutputTail);
  }
  sink_.clear();
}

[[gnu::flatten]] Stopped ExplicitWalk::run(const StopWhen& when) {
  if (regs_.ended) return Stopped::End;
  when_ = when;
  matched_ = false;
  capture_output(&sink_);
  try {
    for (;;) {
      if (stack_.empty()) {
        regs_.ended = true;
        regs_.status = 0;
        stopped_ = Stopped::End;
        break;
      }
      // Fetched anew on each turn: `push` and `finish` change the stack, and growing it may move
      // the records, so no reference to one may be used after them.
      Evaluation& e = stack_.back();
      if ((e.phase == kEntering ? begin(e) : resume(e)) == Stop) break;
    }
  } catch (const ProgramExit& exit) {
    regs_.ended = true;
    regs_.status = exit.status;
    stopped_ = Stopped::End;
  }
  // Drained at every stop, so that output_length is right there, and before the capture is lifted,
  // so that output still buffered reaches sink_.
  drain_output();
  capture_output(nullptr);
  return stopped_;
}

// Only records that the evaluation begins. Its step is counted and its word decoded by `begin` on
// the next turn of `run`, so a stop here comes before either.
ExplicitWalk::Progress ExplicitWalk::push(Word x, Word place) {
  stack_.push_back(Evaluation{x, place, 0, 0, 0, 0, 0, kEntering});
  ++regs_.at.events;
  ++regs_.enters;
  const std::int64_t key = node_key(x, place);
  const bool in_pairs = key >= 0 && key < kNodeKeys;
  // Read once for the summary and the condition alike.
  const bool call = (summary_ != nullptr || when_.calls) && is_call_or_fun(x);
  if (summary_ != nullptr) {
    set_bit(summary_->nodes, summary_bit(key));
    if (call) summary_->calls = true;
  }
  // Keys out of range share one extra counter at the end, so counts_ must have kNodeKeys + 1
  // entries.
  if (counts_ != nullptr) ++counts_[in_pairs ? key : kNodeKeys];
  // A limit is a point in the run and stops it in any frame; a match must also pass within_frames.
  // matched_ tells the caller which of the two it was.
  bool limit = regs_.at.events == when_.event || regs_.enters == when_.enter;
  bool match = when_.calls && call;
  if (!match && when_.nodes != nullptr) match = in_pairs && bit(when_.nodes, key);
  match = match && within_frames();
  if (!limit && !match) return Go;
  matched_ = match;
  stopped_ = Stopped::Enter;
  return Stop;
}

ExplicitWalk::Progress ExplicitWalk::finish(Word result) {
  {
    const Evaluation& e = stack_.back();
    // A zero word returned from `begin` before the depth was raised, so it must not lower it.
    if (e.x != 0) --eval_depth;
    returned_ = e;
  }
  const int slot = regs_.recent_slot;
  regs_.recent_slot = slot + 1 == kRecentValues ? 0 : slot + 1;
  ++regs_.recent_count;
  regs_.recent_keys[slot] = node_key(returned_.x, returned_.place);
  regs_.recent_values[slot] = result;
  stack_.pop_back();
  if (!stack_.empty() && stack_.size() - 1 < low_water_) low_water_ = stack_.size() - 1;
  regs_.value = result;
  ++regs_.at.events;
  if (summary_ != nullptr && returned_.opcode == OpFun && returned_.x != 0) summary_->calls = true;
  bool limit = regs_.at.events == when_.event;
  bool match = when_.calls && returned_.x != 0 && returned_.opcode == OpFun && within_frames();
  // Set by `read` during this same evaluation, since no case pushes an element between a read and
  // its own return. The stop at a watched read therefore comes here, with the value known, and in
  // any frame.
  if (read_watched_) {
    read_watched_ = false;
    match = true;
  }
  if (!limit && !match) return Go;
  matched_ = match;
  stopped_ = Stopped::Leave;
  return Stop;
}

void ExplicitWalk::store(std::int64_t index, Word w) { store_word(index, w); }

Word ExplicitWalk::read(std::int64_t index) {
  Word w = memory_at(index);
  last_read_ = index;
  if (read_log_ != nullptr) read_log_->add(index, regs_.at);
  if (when_.reads != nullptr && bit(when_.reads, index)) read_watched_ = true;
  return w;
}

// Call this after the word is in Memory and e.phase is set: when it stops the run, the next run
// goes on from that phase and must not store again.
ExplicitWalk::Progress ExplicitWalk::stored(std::int64_t index) {
  ++regs_.at.stores;
  last_store_ = index;
  if (dirty_ != nullptr) dirty_[index >> kPageShift] = 1;
  if (summary_ != nullptr) set_bit(summary_->writes, summary_bit(index));
  bool limit = regs_.at.stores == when_.store;
  bool match = when_.writes != nullptr && bit(when_.writes, index);
  if (!limit && !match) return Go;
  matched_ = match;
  stopped_ = Stopped::Store;
  return Stop;
}

// Step 1 of `evaluate` and the reads before its dispatch.
ExplicitWalk::Progress ExplicitWalk::begin(Evaluation& e) {
  // The counter is compared before it is raised: with a limit of 10 and a counter starting at 0,
  // eleven evaluations begin and the twelfth fails. Zero words count as steps too.
  if (step_counter++ > step_limit) fatal_error("infinite loop\n");
  if (e.x == 0) return finish(0);
  if (++eval_depth > kMaxEvalDepth) fatal_error("evaluation too deep");
  Word x = e.x;
  Word args = 0;
  // A pair has its operation in the head and its arguments in the tail; an instruction word
  // standing alone has no arguments.
  if (!is_instruction(x)) {
    args = tail_of(x);
    x = head_of(x);
  }
  Decoded d = decode_word(x);
  if (!is_opcode(d.opcode)) unknown_op(d.opcode);
  e.args = args;
  e.opcode = static_cast<std::uint8_t>(d.opcode);
  e.operand = d.operand;
  e.phase = 0;
  // Phase 0 runs in the same turn, without an event of its own.
  return resume(e);
}

ExplicitWalk::Progress ExplicitWalk::resume(Evaluation& e) {
  // The result of the element evaluated last; it means something only in a phase that follows one.
  const Word value = regs_.value;
  if (e.phase == kDone) return finish(e.value);
  // Evaluates the head of `list` next, in phase `next`.
  auto element = [&](Word list, std::uint8_t next) {
    Word w = head_of(list);
    // The phase is set before the push, which may move the record `e` refers to.
    e.phase = next;
    return push(w, list);
  };
  switch (static_cast<Opcode>(e.opcode)) {
    case OpIf:
      if (e.phase == 0) return element(e.args, 1);
      if (e.phase == 1) {
        return element(value != 0 ? tail_of(e.args) : tail_of(tail_of(e.args)), 2);
      }
      return finish(value);
    // Phases 0 and 2 both go on to the condition. The result is the value of the last round of the
    // body, or 0 when it never ran.
    case OpWhile:
      if (e.phase == 1) {
        if (value == 0) return finish(e.value);
        return element(tail_of(e.args), 2);
      }
      if (e.phase == 2) e.value = value;
      return element(e.args, 1);
    case OpDo:
      if (e.phase == 0) {
        e.cursor = e.args;
      } else {
        e.value = value;
        e.cursor = tail_of(e.cursor);
      }
      if (e.cursor == 0) return finish(e.value);
      return element(e.cursor, 1);
    case OpNew:
      if (e.phase == 0) return element(e.args, 1);
      return finish(alloc_memory(value));
#define VARLOK_OPERATOR_CASE(name) case Op##name:
      VARLOK_OPERATORS(VARLOK_OPERATOR_CASE)
#undef VARLOK_OPERATOR_CASE
      if (e.phase == 0) return element(e.args, 1);
      // Both operands are evaluated for every operator, the left one first and kept in e.value
      // while the right one runs.
      if (e.phase == 1) {
        e.value = value;
        return element(tail_of(e.args), 2);
      }
      return finish(apply_any_operator(e.opcode, e.value, value, fault));
    // Phase 1 pushes an argument, phase 2 moves to the next, and phase 3 returns the target's
    // value. Two arguments run through 0, 1, 2, 1, 2, 3; a call without arguments goes from 0
    // straight to 3.
    case OpCall:
      if (e.phase == 1) {
        push_word(value);
        e.phase = 2;
        return stored(SP);
      }
      if (e.phase == 3) return finish(value);
      e.cursor = e.phase == 0 ? e.args : tail_of(e.cursor);
      if (e.cursor != 0) return element(e.cursor, 1);
      e.phase = 3;
      return push(e.operand, 0);
    case OpGet:
      return finish(read(std::int64_t{FP} - e.operand));
    case OpPut:
      if (e.phase == 0) return element(e.args, 1);
      store(std::int64_t{FP} - e.operand, value);
      e.value = value;
      e.phase = kDone;
      return stored(std::int64_t{FP} - e.operand);
    case OpLit:
    case OpStr:
      return finish(e.operand);
    case OpLdx: {
      if (e.phase == 0) return element(e.args, 1);
      // The base is read after the index has been evaluated, so an assignment made inside the
      // index counts. The element is read last and is what last_read_ keeps.
      Word base = read(std::int64_t{FP} - e.operand);
      return finish(read(std::int64_t{base} + value));
    }
    case OpStx:
    case OpSty: {
      if (e.phase == 0) return element(e.args, 1);
      if (e.phase == 1) {
        e.value = value;
        return element(tail_of(e.args), 2);
      }
      // OpStx finds the base in the frame, OpSty at a fixed index; both read it only after index
      // and value have been evaluated.
      Word base = e.opcode == OpStx ? read(std::int64_t{FP} - e.operand) : read(e.operand);
      std::int64_t at = std::int64_t{base} + e.value;
      store(at, value);
      e.value = value;
      e.phase = kDone;
      return stored(at);
    }
    case OpFun: {
      if (e.phase == 1) return element(e.args, 2);
      if (e.phase == 2) {
        // SP is worked out from this frame's FP, so it must come before the next line puts the
        // caller's FP back.
        SP = wrap_sub(FP, frame_words(e.operand));
        FP = read(FP);
        --regs_.frames;
        if (summary_ != nullptr) summary_->min_frames = std::min(summary_->min_frames, regs_.frames);
        return finish(value);
      }
      std::int64_t saved = std::int64_t{SP} + frame_fp_distance(e.operand);
      if (saved >= kMemoryWords) fatal_error("stack overflow");
      // The caller's FP is saved before FP moves to the word that holds it; phase 2 reads it back
      // from there.
      store(saved, FP);
      FP = static_cast<Word>(saved);
      SP = FP;
      e.phase = 1;
      ++regs_.frames;
      return stored(saved);
    }
    case OpSys: {
      if (e.phase == 0) return element(e.args, 1);
      Word result = system_call_action(e.operand, value);
      // Keeps the captured output from growing without bound in a run that goes long without a
      // stop.
      if (sink_.size() > (1u << 20)) drain_output();
      if (e.operand != 3) return finish(result);
      // The token's words and its end, written by one system call.
      e.value = result;
      e.phase = kDone;
      // One store is counted for the whole token, which is why `stored` is not called for each
      // word.
      ++regs_.at.stores;
      bool limit = regs_.at.stores == when_.store;
      bool watched = false;
      std::int64_t length = static_cast<std::int64_t>(std::strlen(Token));
      // The end counts as a word: a token of 2 characters marks 3 words, and last_store_ ends at
      // token_area + 2.
      for (std::int64_t k = 0; k <= length; ++k) {
        std::int64_t at = std::int64_t{token_area} + k;
        last_store_ = at;
        if (dirty_ != nullptr) dirty_[at >> kPageShift] = 1;
        if (summary_ != nullptr) set_bit(summary_->writes, summary_bit(at));
        if (when_.writes != nullptr && bit(when_.writes, at)) watched = true;
      }
      if (!limit && !watched) return Go;
      matched_ = watched;
      stopped_ = Stopped::Store;
      return Stop;
    }
    case OpLd:
      return finish(read(e.operand));
    case OpSt:
      if (e.phase == 0) return element(e.args, 1);
      store(e.operand, value);
      e.value = value;
      e.phase = kDone;
      return stored(e.operand);
    case OpLdy: {
      if (e.phase == 0) return element(e.args, 1);
      Word base = read(e.operand);
      return finish(read(std::int64_t{base} + value));
    }
  }
  return finish(0);
}

}  // namespace varlok::simulator
