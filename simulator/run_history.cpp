// Checkpoints of a recorded run and the moves between its points (see
// run_history.h).

#include "simulator/run_history.h"

#include <algorithm>
#include <cstring>

#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "simulator/fast_capture.h"
#include "simulator/fast_recording.h"
#include "simulator/loader.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"

namespace varlok::simulator {

// Keeps states of a run at intervals and reaches a point by restoring a state before it and
// walking on. restart loads the program and stores state 0; record_some appends further ones, at
// first from the fast evaluator's captures when that option is on, then from the walk. A state
// holds only what changed since the one before, so states are appended in run order, with the
// machine at the newest. Searches skip intervals whose summary rules out a match and walk the
// others. Every move overwrites the global machine, and current_ names the point it then stands
// at.
struct RunHistory::Checkpoint {
  Mark mark;
  WalkRegisters walk;
  Word sp, fp, heap_top, token_area;
  std::int64_t step_counter, print_visits;
  int eval_depth;
  int cursor, token_length, text_end;
  Word line_number;
  char token[kMaxTokenSize];
  std::uint32_t source, output;  // indexes into sources_ and outputs_
  // The offset in input_ at this point. It belongs together with the source buffer and cursor:
  // restoring one without the others would make later input repeat or go missing.
  long input_at;
  // The walk's records [stack_low, stack_size) are kept from frames_at on;
  // those below stack_low are the previous checkpoint's.
  std::size_t stack_low, stack_size, frames_at;
  Summary summary;  // of the events since the previous checkpoint
  bool ring_known;  // the values returned lately (a captured one does not know them)
};

namespace {

// Order of points in a run: events first, stores as the tie-break, since several stores can follow
// the same event. With (events, stores), (7, 2) is before (7, 3), and both are before (8, 0).
bool before(const Position& a, const Position& b) {
  return a.events < b.events || (a.events == b.events && a.stores < b.stores);
}
bool same(const Position& a, const Position& b) {
  return a.events == b.events && a.stores == b.stores;
}
// Tests bit n of a packed bitmap: n = 13 is byte 1, bit 5. The caller keeps n within the bitmap;
// nothing is checked here.
bool bit(const std::vector<std::uint8_t>& bits, std::int64_t n) {
  return (bits[static_cast<std::size_t>(n >> 3)] >> (n & 7)) & 1;
}

// The set bits of a bitmap, for the interval summaries.
std::vector<std::int64_t> members(const std::vector<std::uint8_t>& bits) {
  // The result is in ascending order, and zero bytes are skipped whole because the bitmaps are
  // mostly as large as Memory or the node keys while few bits are set. A byte 1 of 0x20 yields 1 *
  // 8 + 5 = 13.
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == 0) continue;
    for (int b = 0; b < 8; ++b) {
      if ((bits[i] >> b) & 1) out.push_back(static_cast<std::int64_t>(i) * 8 + b);
    }
  }
  return out;
}

}  // namespace

RunHistory::RunHistory() : RunHistory(Options{}) {}

RunHistory::RunHistory(const Options& options)
    : options_(options),
      interval_(std::max<std::int64_t>(1, options.interval)),
      page_versions_(ExplicitWalk::kPages),
      dirty_(ExplicitWalk::kPages),
      summary_(std::make_unique<Summary>()),
      recorder_(std::make_unique<FastRecorder>()) {}

RunHistory::~RunHistory() {
  if (input_ != nullptr) {
    // source_input is turned back to stdin only while it still names this file, so that it does
    // not dangle after the fclose and another reader's choice is left alone.
    if (source_input == input_) source_input = stdin;
    std::fclose(input_);
  }
}

// Can be called again for another run: the old input is closed first and interval_ goes back to
// the configured one, since an earlier recording may have doubled it. An input file that cannot be
// opened is replaced by an empty temporary one, so the program then reads end of input.
void RunHistory::open(const std::string& object_path, const std::string& input_path) {
  object_path_ = object_path;
  input_path_ = input_path;
  if (input_ != nullptr) std::fclose(input_);
  input_ = std::fopen(input_path.c_str(), "rb");
  if (input_ == nullptr) input_ = std::tmpfile();
  interval_ = std::max<std::int64_t>(1, options_.interval);
  restart();
}

// Drops the whole recording and builds checkpoint 0 anew. The stored vectors index into each other
// (page versions into pages_, checkpoints into frames_, sources_ and outputs_), so they are
// cleared together. interval_ is kept, which lets a recording that outgrew its budget start over
// with a wider one.
void RunHistory::restart() {
  checkpoints_.clear();
  frames_.clear();
  pages_.clear();
  for (auto& v : page_versions_) v.clear();
  sources_.clear();
  outputs_.clear();
  finished_ = false;
  if (options_.count_nodes) counts_.assign(static_cast<std::size_t>(kNodeKeys) + 1, 0);
  counted_events_ = -1;
  fast_tried_ = false;
  restored_ = 0;
  ring_short_ = false;
  *summary_ = Summary{};

  reset_simulator();
  std::fseek(input_, 0, SEEK_SET);
  std::clearerr(input_);
  source_input = input_;
  std::string printed;
  capture_output(&printed);
  int status = 0;
  Word entry = 0;
  try {
    entry = load_object_file(object_path_.c_str());
    token_area = alloc_memory(kTokenAreaWords);
    // Leaves heap_top even for the program's first block. With 80 token words an area at 301 ends
    // at 381, and the extra word moves heap_top to 382.
    if (token_area % 2 != 0) alloc_memory(1);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  // Flushed before the capture ends, so that buffered loader messages land in `printed` and not in
  // the real output. Anything printed or a nonzero status makes a run that has ended before its
  // first evaluation.
  flush_output();
  capture_output(nullptr);
  if (status != 0 || !printed.empty()) {
    walk_.end_before_start(status, printed);
  } else {
    // The entry's beginning is the first event, counted like every other.
    walk_.record_into(dirty_.data(), summary_.get(), counts_.empty() ? nullptr : counts_.data());
    walk_.start(entry);
    walk_.record_into(nullptr, nullptr, nullptr);
  }
  settle(walk_.ended() ? Stopped::End : Stopped::Enter);
  take_checkpoint();
  finished_ = walk_.ended();
  recording_ = true;
}

void RunHistory::settle(Stopped kind) {
  current_.at = walk_.position();
  current_.enters = walk_.enters();
  current_.kind = walk_.ended() ? Stopped::End : kind;
}

// A checkpoint taken after restoring one with unknown recent values knows them again only once
// kRecentValues further returns have replaced every unknown one. The walk's low water, the lowest
// stack height since the last checkpoint, tells how many records are unchanged; it is reset
// afterwards to start the next interval.
void RunHistory::take_checkpoint() {
  const std::vector<Evaluation>& stack = walk_.stack();
  const bool ring_known =
      !ring_short_ || walk_.registers().recent_count - checkpoints_[restored_].walk.recent_count >=
                          kRecentValues;
  store_checkpoint(current_, walk_.registers(), stack, std::min(walk_.low_water(), stack.size()),
                   walk_.output_tail(), eval_depth, ring_known);
  walk_.reset_low_water();
}

// Appends the machine's globals and the given walk state as the next checkpoint. `low` is the
// number of stack records at the bottom that are the same as in the previous checkpoint, and
// source_unread promises that the source buffer has not changed since then, which spares the
// comparison. dirty_ and summary_ must cover exactly the interval since the previous checkpoint;
// both are emptied at the end.
void RunHistory::store_checkpoint(const Mark& mark, const WalkRegisters& regs,
                                  const std::vector<Evaluation>& stack, std::size_t low,
                                  const std::string& tail, int depth, bool ring_known,
                                  bool source_unread) {
  std::size_t k = checkpoints_.size();
  checkpoints_.emplace_back();
  Checkpoint& c = checkpoints_.back();
  c.mark = mark;
  c.walk = regs;
  c.ring_known = ring_known;
  c.sp = SP;
  c.fp = FP;
  c.heap_top = heap_top;
  c.token_area = token_area;
  c.step_counter = step_counter;
  c.print_visits = print_visits;
  c.eval_depth = depth;
  c.cursor = cursor;
  c.token_length = token_length;
  c.text_end = text_end;
  c.line_number = line_number;
  std::memcpy(c.token, Token, sizeof c.token);
  if (sources_.empty() ||
      (!source_unread && std::memcmp(sources_.back().data(), SourceBuffer, kSourceBufferSize) != 0)) {
    sources_.emplace_back(reinterpret_cast<const char*>(SourceBuffer), kSourceBufferSize);
  }
  c.source = static_cast<std::uint32_t>(sources_.size() - 1);
  // The tail is stored anew only when the output has grown; otherwise the checkpoint shares the
  // previous one's entry. Length is enough to tell, because output is only ever added to during a
  // run.
  if (k == 0 || checkpoints_[k - 1].walk.output_length != c.walk.output_length) {
    outputs_.push_back(tail);
  }
  c.output = static_cast<std::uint32_t>(outputs_.size() - 1);
  c.input_at = std::ftell(input_);

  c.stack_size = stack.size();
  c.stack_low = k == 0 ? 0 : low;
  // Records below stack_low are looked up in the previous checkpoint, so stack_low must not exceed
  // what that one had. If it held 3 records and this one has 5, at least records 3 and 4 are
  // stored here.
  if (k > 0) c.stack_low = std::min(c.stack_low, checkpoints_[k - 1].stack_size);
  c.frames_at = frames_.size();
  frames_.insert(frames_.end(), stack.begin() + static_cast<std::ptrdiff_t>(c.stack_low), stack.end());

  // Checkpoint 0 stores every page, later ones only the written pages. The versions of a page are
  // appended with growing checkpoint numbers, which keeps each list sorted for the binary search
  // in restore.
  for (int p = 0; p < ExplicitWalk::kPages; ++p) {
    if (k != 0 && dirty_[static_cast<std::size_t>(p)] == 0) continue;
    std::size_t from = static_cast<std::size_t>(p) * ExplicitWalk::kPageWords;
    std::size_t words = std::min<std::size_t>(ExplicitWalk::kPageWords, kMemoryWords - from);
    page_versions_[static_cast<std::size_t>(p)].push_back(
        {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(pages_.size())});
    pages_.insert(pages_.end(), Memory + from, Memory + from + words);
  }
  c.summary = *summary_;
  *summary_ = Summary{};
  std::fill(dirty_.begin(), dirty_.end(), 0);
}

// Puts the machine, the input and the walk into the state of checkpoint k. It ends recording mode,
// since the machine may no longer stand at the newest checkpoint; whoever records next must
// restore that one first.
void RunHistory::restore(std::size_t k) {
  const Checkpoint& c = checkpoints_[k];
  for (int p = 0; p < ExplicitWalk::kPages; ++p) {
    const auto& versions = page_versions_[static_cast<std::size_t>(p)];
    // Finds the newest version of the page stored at or before checkpoint k. With versions from
    // checkpoints 0, 3 and 7 and k = 5, upper_bound stops at 7 and the step back gives 3.
    auto it = std::upper_bound(versions.begin(), versions.end(), static_cast<std::uint32_t>(k),
                               [](std::uint32_t key, const auto& v) { return key < v.first; });
    // Checkpoint 0 keeps every page, so there is always one at or before k.
    --it;
    std::size_t from = static_cast<std::size_t>(p) * ExplicitWalk::kPageWords;
    std::size_t words = std::min<std::size_t>(ExplicitWalk::kPageWords, kMemoryWords - from);
    std::memcpy(Memory + from, pages_.data() + it->second, words * sizeof(Word));
  }
  std::vector<Evaluation> stack(c.stack_size);
  std::size_t high = c.stack_size;
  // Fills the stack from the top down, going back through the checkpoints until record 0 is
  // reached. If checkpoint 2 has records [3, 5), checkpoint 1 has [1, 4) and checkpoint 0 has [0,
  // 1), then restoring 2 takes 3 and 4 from the first, 1 and 2 from the second and 0 from the
  // last. Record 3 of checkpoint 1 is left out, as it was replaced later.
  for (std::size_t j = k + 1; j-- > 0 && high > 0;) {
    const Checkpoint& older = checkpoints_[j];
    if (older.stack_low < high) {
      std::copy(frames_.begin() + static_cast<std::ptrdiff_t>(older.frames_at),
                frames_.begin() + static_cast<std::ptrdiff_t>(older.frames_at + high - older.stack_low),
                stack.begin() + static_cast<std::ptrdiff_t>(older.stack_low));
      high = older.stack_low;
    }
  }
  SP = c.sp;
  FP = c.fp;
  heap_top = c.heap_top;
  token_area = c.token_area;
  step_counter = c.step_counter;
  print_visits = c.print_visits;
  eval_depth = c.eval_depth;
  cursor = c.cursor;
  token_length = c.token_length;
  text_end = c.text_end;
  line_number = c.line_number;
  std::memcpy(Token, c.token, sizeof c.token);
  std::memcpy(SourceBuffer, sources_[c.source].data(), kSourceBufferSize);
  std::fseek(input_, c.input_at, SEEK_SET);
  std::clearerr(input_);
  source_input = input_;
  walk_.restore(c.walk, std::move(stack), outputs_[c.output]);
  std::fill(dirty_.begin(), dirty_.end(), 0);
  current_ = c.mark;
  recording_ = false;
  restored_ = k;
  ring_short_ = !c.ring_known;
}

namespace {

static_assert(ExplicitWalk::kPageShift == kRecordPageShift, "one size of page for both recordings");

bool identical(const Evaluation& a, const Evaluation& b) {
  return a.x == b.x && a.place == b.place && a.args == b.args && a.cursor == b.cursor &&
         a.value == b.value && a.operand == b.operand && a.opcode == b.opcode && a.phase == b.phase;
}

void set_summary_bit(std::uint8_t* bits, std::int64_t n) {
  std::uint32_t b = summary_bit(n);
  bits[b >> 3] |= static_cast<std::uint8_t>(1u << (b & 7));
}

}  // namespace

std::int64_t RunHistory::capture_thunk(void* self, const FastPoint& point) {
  return static_cast<RunHistory*>(self)->capture(point);
}

// Called by the fast evaluator at a return: turns its state into the form the walk uses and stores
// it as a checkpoint. The result is the step count at which the next capture is due. Such a
// checkpoint is marked as not knowing the recent values, and its summary is coarser than one the
// walk makes.
std::int64_t RunHistory::capture(const FastPoint& point) {
  FastRecorder& r = *recorder_;
  capture_stack(point, captured_);
  // The entry's value: the run ends with its next event, which the walk takes.
  if (captured_.empty()) return r.capture_at;
  // Flushing first moves all output up to this point into fast_sink_, so the length and tail
  // stored match the captured state. Only the last kOutputTail bytes are kept, while fast_output_
  // counts all of them.
  flush_output();
  if (!fast_sink_.empty()) {
    fast_output_ += static_cast<std::int64_t>(fast_sink_.size());
    fast_tail_ += fast_sink_;
    if (fast_tail_.size() > kOutputTail) fast_tail_.erase(0, fast_tail_.size() - kOutputTail);
    fast_sink_.clear();
  }
  const std::int64_t depth = static_cast<std::int64_t>(captured_.size());
  WalkRegisters regs = capture_registers(point, captured_, r.stores);
  regs.output_length = fast_output_;
  const Mark mark{regs.at, regs.enters, Stopped::Leave};

  // What the interval may hold: any node; the words of the pages written;
  // a call when a function was entered or left, or a call's elements are
  // being evaluated at its end.
  Summary& s = *summary_;
  // Which nodes ran is not known here, so every bit is set. A summary may claim too much, which
  // costs a needless walk, but never too little, or a search would skip a match.
  std::memset(s.nodes, 0xff, sizeof s.nodes);
  for (std::size_t p = 0; p < dirty_.size(); ++p) {
    if (dirty_[p] == 0) continue;
    const std::int64_t from = static_cast<std::int64_t>(p) * ExplicitWalk::kPageWords;
    for (std::int64_t w = from; w < from + ExplicitWalk::kPageWords && w < kMemoryWords; ++w) {
      set_summary_bit(s.writes, w);
    }
  }
  s.calls = r.calls != fast_calls_;
  for (const Evaluation& e : captured_) {
    if (e.opcode == OpCall && e.phase != 3) s.calls = true;
  }
  fast_calls_ = r.calls;
  // Zero keeps the frame test in interval_may_match from ruling this interval out, as the lowest
  // frame count in it is not known.
  s.min_frames = 0;

  std::size_t low = 0;
  while (low < last_stack_.size() && low < captured_.size() &&
         identical(last_stack_[low], captured_[low])) {
    ++low;
  }
  // Only a system call reads into the source buffer.
  const bool unread = r.system_calls == fast_system_calls_;
  fast_system_calls_ = r.system_calls;
  store_checkpoint(mark, regs, captured_, low, fast_tail_, static_cast<int>(depth), false, unread);
  last_stack_ = captured_;
  // Over budget, the exception unwinds the fast evaluator back to record_on_fast_evaluator, which
  // starts over with a doubled interval. With two checkpoints or fewer a wider interval would save
  // little, so recording goes on.
  if (bytes() > options_.budget && checkpoints_.size() > 2) {
    refill_ = true;
    throw FastRecordingStopped{};
  }
  return step_counter + std::max<std::int64_t>(1, interval_ / 2);
}

// Records from checkpoint 0 for as long as the fast evaluator goes, with captures coming through
// capture_thunk. However it stops, the checkpoints made so far stay valid: the machine is put back
// to the last one, and the walk repeats the rest, including a final exit or error. It gives up at
// once unless exactly the entry's evaluation is pending.
void RunHistory::record_on_fast_evaluator() {
  fast_tried_ = true;
  for (;;) {
    restore(0);
    if (walk_.ended() || walk_.stack().size() != 1) return;
    const Word entry = walk_.stack()[0].x;
    FastRecorder& r = *recorder_;
    r = FastRecorder{};
    r.dirty = dirty_.data();
    r.stores = checkpoints_[0].mark.at.stores;
    r.capture_at = step_counter + std::max<std::int64_t>(1, interval_ / 2);
    r.capture = &RunHistory::capture_thunk;
    r.host = this;
    fast_calls_ = 0;
    fast_system_calls_ = 0;
    last_stack_ = walk_.stack();
    fast_tail_ = walk_.output_tail();
    fast_output_ = walk_.registers().output_length;
    fast_sink_.clear();
    *summary_ = Summary{};
    refill_ = false;
    capture_output(&fast_sink_);
    try {
      record_fast(entry, r);
    } catch (const FastRecordingStopped&) {
    } catch (const ProgramExit&) {
    } catch (const std::bad_alloc&) {
    }
    // Output since the last capture is thrown away, and so is the half-made summary: the walk will
    // produce that stretch again from the last checkpoint.
    flush_output();
    capture_output(nullptr);
    fast_sink_.clear();
    *summary_ = Summary{};
    if (!refill_) break;
    // Half as many checkpoints: record again from the start.
    interval_ *= 2;
    restart();
    // restart has cleared the flag; setting it again keeps record_some from starting the fast
    // recording a second time.
    fast_tried_ = true;
  }
  // The walk counts the nodes of the part it records itself; the rest is
  // counted when asked for.
  if (checkpoints_.size() > 1 && !counts_.empty()) counted_events_ = 0;
  restore(checkpoints_.size() - 1);
}

// Runs the walk and makes sure the recent return values are complete at the stop. After a restore
// from a captured checkpoint they are complete only when kRecentValues returns have happened
// since; if not, the same point is reached again from earlier checkpoints until enough returns lie
// in between, or one that knows its values is found. Checkpoint 0 does, so the search ends there
// at the latest.
Stopped RunHistory::run_walk(const StopWhen& when) {
  Stopped s = walk_.run(when);
  if (!ring_short_) return s;
  auto seen = [&] {
    return walk_.registers().recent_count - checkpoints_[restored_].walk.recent_count >= kRecentValues;
  };
  if (seen()) {
    ring_short_ = false;
    return s;
  }
  // While recording, the gap is accepted: take_checkpoint notes it in ring_known, and walking back
  // here would repeat intervals for each new checkpoint.
  if (walk_recording_) return s;
  // Walk to the same point again from an earlier checkpoint, stopping there
  // for the same reasons.
  const Position target = walk_.position();
  const bool ended = walk_.ended();
  StopWhen again = when;
  // Limits by number are replaced by the target itself, while the pattern stays, so the last stop
  // reports the same reason and match as the first run. The loop below passes over earlier matches
  // on the way.
  again.event = -1;
  again.enter = -1;
  again.store = -1;
  if (!ended) {
    if (s == Stopped::Store) {
      again.store = target.stores;
    } else {
      again.event = target.events;
    }
  }
  for (std::size_t k = restored_; k > 0;) {
    restore(--k);
    do {
      s = walk_.run(again);
    } while (!walk_.ended() && !same(walk_.position(), target));
    if (!ring_short_ || seen()) break;
  }
  ring_short_ = false;
  return s;
}

// Counts the evaluations of each node by walking the recorded part from the start, then returns to
// where the history stood. Keys outside [0, kNodeKeys) share the extra last slot. The entry is
// added by hand because its beginning is already past at checkpoint 0.
void RunHistory::count_recorded() {
  const Mark here = current();
  restore(0);
  counts_.assign(static_cast<std::size_t>(kNodeKeys) + 1, 0);
  if (!walk_.stack().empty()) {
    // The entry's beginning, counted like every other.
    const Evaluation& e = walk_.stack().back();
    const std::int64_t key = node_key(e.x, e.place);
    ++counts_[key >= 0 && key < kNodeKeys ? static_cast<std::size_t>(key) : static_cast<std::size_t>(kNodeKeys)];
  }
  const std::int64_t upto = recorded_events();
  if (finished_ || upto > current_.at.events) {
    walk_.record_into(nullptr, nullptr, counts_.data());
    StopWhen until;
    if (!finished_) until.event = upto;
    walk_.run(until);
    walk_.record_into(nullptr, nullptr, nullptr);
  }
  counted_events_ = upto;
  away_ = false;
  go_to(here);
}

const std::vector<std::uint32_t>& RunHistory::counts() const {
  // counted_events_ is negative while the walk keeps the counts up to date as it records.
  // Otherwise it is the number of events counted so far, and any difference from the recorded
  // events means a fresh count.
  if (counted_events_ >= 0 && !counts_.empty() && counted_events_ != recorded_events()) {
    // Counting walks the machine, which the history owns.
    const_cast<RunHistory*>(this)->count_recorded();
  }
  return counts_;
}

// Extends the recording and leaves the machine at its end, remembering the first starting point in
// home_. Repeated calls thus pay for the way back once, in come_back, which the searches call
// before they look at current_.
bool RunHistory::record(std::int64_t events) {
  if (finished_) return true;
  if (!away_) {
    home_ = current_;
    away_ = true;
  }
  return record_some(events);
}

void RunHistory::come_back() {
  if (!away_) return;
  away_ = false;
  go_to(home_);
}

// Records at least `events` more events, or up to the end of the run, in steps of one interval
// with a checkpoint after each. Returns whether the run has ended. It leaves the machine at the
// newest checkpoint and does not keep the old position, so callers that need it must save it.
bool RunHistory::record_some(std::int64_t events) {
  if (finished_) return true;
  if (options_.fast && !fast_tried_ && checkpoints_.size() == 1) {
    // The fast evaluator records as far as it goes at once; the walk goes on
    // from there in the calls after.
    record_on_fast_evaluator();
    if (checkpoints_.size() > 1) return finished_;
  }
  // New checkpoints hold differences from the newest one, so recording has to continue from
  // exactly that state.
  if (!recording_) restore(checkpoints_.size() - 1);
  recording_ = true;
  walk_recording_ = true;
  auto record_into = [&] {
    walk_.record_into(dirty_.data(), summary_.get(),
                      counts_.empty() || counted_events_ >= 0 ? nullptr : counts_.data());
  };
  record_into();
  std::int64_t goal = recorded_events() + events;
  while (!finished_ && recorded_events() < goal) {
    StopWhen until;
    until.event = walk_.position().events + interval_;
    settle(run_walk(until));
    take_checkpoint();
    finished_ = walk_.ended();
    // Starting over loses what was recorded, so the goal is raised to at least the point already
    // reached; points handed out before are then covered again. record_into is repeated because
    // restart detaches the walk from dirty_, summary_ and counts_.
    if (bytes() > options_.budget && checkpoints_.size() > 2) {
      // Half as many checkpoints: record again from the start.
      std::int64_t reached = recorded_events();
      interval_ *= 2;
      walk_.record_into(nullptr, nullptr, nullptr);
      restart();
      if (options_.fast) record_on_fast_evaluator();
      if (!recording_) restore(checkpoints_.size() - 1);
      recording_ = true;
      record_into();
      goal = std::max(goal, reached);
    }
  }
  walk_.record_into(nullptr, nullptr, nullptr);
  walk_recording_ = false;
  return finished_;
}

// Both need at least one checkpoint, which restart guarantees, so open must have been called.
std::int64_t RunHistory::recorded_events() const { return checkpoints_.back().mark.at.events; }
std::int64_t RunHistory::recorded_enters() const { return checkpoints_.back().mark.enters; }

std::size_t RunHistory::checkpoints() const { return checkpoints_.size(); }

// The size of the stored contents, compared with the budget after each checkpoint. It counts
// elements in use, not reserved capacity.
std::size_t RunHistory::bytes() const {
  std::size_t n = pages_.size() * sizeof(Word) + frames_.size() * sizeof(Evaluation) +
                  checkpoints_.size() * sizeof(Checkpoint);
  for (const auto& v : page_versions_) n += v.size() * sizeof(v[0]);
  for (const auto& s : sources_) n += s.size();
  for (const auto& s : outputs_) n += s.size();
  return n;
}

// Goes to the beginning of the n-th evaluation, or to the end of the run if it has fewer. The
// checkpoint chosen has strictly fewer beginnings: with counts 1, 40 and 90, n = 60 walks on from
// 40, but n = 40 walks from 1, since the second checkpoint may stand at a return well after the
// 40th beginning.
void RunHistory::go_to_enter(std::int64_t n) {
  away_ = false;
  while (!finished_ && recorded_enters() < n) record_some(interval_ * 8);
  std::size_t k = 0;
  while (k + 1 < checkpoints_.size() && checkpoints_[k + 1].mark.enters < n) ++k;
  restore(k);
  if (n <= current_.enters || walk_.ended()) return;
  StopWhen until;
  until.enter = n;
  settle(run_walk(until));
}

void RunHistory::go_to(const Mark& mark) {
  away_ = false;
  while (!finished_ && recorded_events() < mark.at.events) record_some(interval_ * 8);
  // A beginning or a return is named by its event alone, a store by its
  // number, the end by its kind.
  auto reached = [&](const Mark& c) {
    if (mark.kind == Stopped::Store) return false;
    if (mark.kind == Stopped::End) return c.kind == Stopped::End;
    return c.at.events == mark.at.events && c.kind == mark.kind;
  };
  auto earlier = [&](const Mark& c) {
    if (c.kind == Stopped::End) return false;
    if (mark.kind == Stopped::Store) return c.at.stores < mark.at.stores;
    if (mark.kind == Stopped::End) return true;
    return c.at.events < mark.at.events;
  };
  if (mark.kind == Stopped::End) {
    while (!finished_) record_some(std::int64_t{1} << 24);
  }
  // A checkpoint does not keep the evaluation that returned at its event:
  // a return is reached by walking to it from the checkpoint before.
  // Nor does one that does not know the values returned lately.
  auto stands_at = [&](const Mark& c) { return reached(c) && c.kind != Stopped::Leave; };
  // Takes the latest checkpoint that is before the mark or can stand for it directly. For event
  // 250 with checkpoints at 100, 200 and 300 the walk starts at 200. Recording has been extended
  // above, so the point lies within the checkpoints unless the run ends first.
  std::size_t k = 0;
  for (std::size_t j = 1; j < checkpoints_.size(); ++j) {
    const Checkpoint& c = checkpoints_[j];
    if (earlier(c.mark) || (stands_at(c.mark) && c.ring_known)) k = j;
  }
  restore(k);
  if (stands_at(current_)) return;
  StopWhen until;
  if (mark.kind == Stopped::Store) {
    until.store = mark.at.stores;
  } else if (mark.kind != Stopped::End) {
    until.event = mark.at.events;
  }
  settle(run_walk(until));
}

// The result points into the pattern's bitmaps, so the pattern must outlive it. An empty bitmap
// leaves that kind of stop off.
StopWhen RunHistory::stops_of(const Pattern& pattern) const {
  StopWhen w;
  w.calls = pattern.calls;
  if (!pattern.nodes.empty()) w.nodes = pattern.nodes.data();
  if (!pattern.writes.empty()) w.writes = pattern.writes.data();
  if (!pattern.reads.empty()) w.reads = pattern.reads.data();
  w.frames = pattern.frames;
  return w;
}

// Whether the events after checkpoint end_checkpoint - 1, up to and including end_checkpoint,
// could match; end_checkpoint must be at least 1. False is certain, true is only a reason to walk.
// Frames rule an interval out when they never fell low enough: with 2 wanted, 5 at its start and a
// minimum of 3, no event in it qualifies. list_members must have run for this pattern before.
bool RunHistory::interval_may_match(std::size_t end_checkpoint, const Pattern& pattern) const {
  const Summary& s = checkpoints_[end_checkpoint].summary;
  if (!pattern.reads.empty()) return true;  // the summaries do not keep reads
  if (pattern.frames >= 0 &&
      std::min(checkpoints_[end_checkpoint - 1].walk.frames, s.min_frames) > pattern.frames) {
    return false;
  }
  if (pattern.calls && s.calls) return true;
  // The pattern's members are listed once per search (searched_).
  for (std::int64_t key : searched_nodes_) {
    if (summary_has(s.nodes, key)) return true;
  }
  for (std::int64_t at : searched_writes_) {
    if (summary_has(s.writes, at)) return true;
  }
  return false;
}

// The last checkpoint strictly before the mark, or checkpoints_.size() when there is none, as for
// a mark at checkpoint 0.
std::size_t RunHistory::checkpoint_before(const Mark& mark) const {
  std::size_t k = checkpoints_.size();
  for (std::size_t j = 0; j < checkpoints_.size(); ++j) {
    if (before(checkpoints_[j].mark.at, mark.at)) k = j;
  }
  return k;
}

void RunHistory::list_members(const Pattern& pattern) {
  searched_nodes_ = pattern.nodes.empty() ? std::vector<std::int64_t>{} : members(pattern.nodes);
  searched_writes_ = pattern.writes.empty() ? std::vector<std::int64_t>{} : members(pattern.writes);
}

// Finds the next match anywhere in the run, so the rest is recorded first, which moves the machine
// and makes the go_to back necessary.
bool RunHistory::next(const Pattern& pattern) {
  if (!finished_) {
    Mark here = current();
    while (!record_some(std::int64_t{1} << 24)) {
    }
    go_to(here);
  }
  return search_recorded(pattern);
}

// Like next, but it looks no further than what is recorded and, while the run is unfinished,
// returns to the starting point when nothing matches.
bool RunHistory::next_recorded(const Pattern& pattern) {
  if (finished_) return next(pattern);
  const Mark here = current();
  if (search_recorded(pattern)) return true;
  go_to(here);
  return false;
}

// Walks from the current point to the next checkpoint, then interval by interval. From event 130
// with checkpoints at 0, 100, 200 and 300 it walks 130 to 200 without a restore, then restores 200
// only if the summary of the last interval allows a match. After a failed search the history may
// stand at the end of the recording, so a caller that wants its old place goes back itself.
bool RunHistory::search_recorded(const Pattern& pattern) {
  come_back();
  if (current_.kind == Stopped::End) return false;
  list_members(pattern);
  std::size_t n = checkpoints_.size();
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (!before(current_.at, checkpoints_[j].mark.at)) k = j;
  }
  StopWhen w = stops_of(pattern);
  for (std::size_t j = k; j + 1 < n; ++j) {
    if (j > k) {
      if (!interval_may_match(j + 1, pattern)) continue;
      restore(j);
    }
    w.event = checkpoints_[j + 1].mark.at.events;
    settle(run_walk(w));
    if (walk_.matched()) return true;
    if (walk_.ended()) return false;
  }
  restore(n - 1);
  return false;
}

// The walk runs only forward, so the last match is found by walking from the restored checkpoint
// up to the limit and overwriting `found` at each match. A match at the limit itself counts only
// when inclusive. `found` is untouched if the result is false, and the machine ends up at the
// limit, not at the match.
bool RunHistory::last_match_before(const Mark& limit, bool inclusive, const Pattern& pattern,
                                   Mark& found) {
  StopWhen w = stops_of(pattern);
  if (limit.kind == Stopped::Store) {
    w.store = limit.at.stores;
  } else {
    w.event = limit.at.events;
  }
  bool any = false;
  for (;;) {
    Stopped s = run_walk(w);
    settle(s);
    bool at_limit = same(current_.at, limit.at);
    if (walk_.matched() && (inclusive || !at_limit)) {
      found = current_;
      any = true;
    }
    if (at_limit || walk_.ended()) break;
  }
  return any;
}

// Moves to the last match strictly before the current point, or back to that point when there is
// none. With checkpoints at 0, 100 and 200 and the target at 250, it walks 200 to 250 first, then
// the interval ending at 200, then the one ending at 100, and stops at the first interval with a
// match.
bool RunHistory::previous(const Pattern& pattern) {
  come_back();
  const Mark target = current_;
  std::size_t k = checkpoint_before(target);
  if (k == checkpoints_.size()) return false;
  list_members(pattern);
  Mark found;
  // The interval that holds the target, then the earlier ones; the event of
  // a checkpoint belongs to the interval that ends at it.
  restore(k);
  bool any = last_match_before(target, false, pattern, found);
  for (std::size_t j = k; !any && j-- > 0;) {
    if (!interval_may_match(j + 1, pattern)) continue;
    restore(j);
    Mark limit = checkpoints_[j + 1].mark;
    any = last_match_before(limit, true, pattern, found);
  }
  if (!any) {
    // The first evaluation is before every interval.
    restore(0);
    const auto& stack = walk_.stack();
    // Checkpoint 0 stands at the entry's beginning, an event no interval contains, so it is
    // compared with the pattern by hand. When the target is that very point it is not before
    // itself and does not count.
    if (!stack.empty() && !same(current_.at, target.at)) {
      const Evaluation& e = stack.back();
      std::int64_t key = node_key(e.x, e.place);
      int op = evaluated_opcode(e.x);
      bool match = (pattern.calls && (op == OpCall || op == OpFun)) ||
                   (!pattern.nodes.empty() && key >= 0 && key < kNodeKeys && bit(pattern.nodes, key));
      if (match) return true;
    }
    go_to(target);
    return false;
  }
  // The search has walked on past the match to its limit, so the match has to be reached again.
  go_to(found);
  return true;
}

}  // namespace varlok::simulator
