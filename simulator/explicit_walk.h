// The reference walk with its own stack: `evaluate` (machine.cpp) taken
// apart into one record per evaluation in progress, so that a run can stop
// after any event and go on later, and nests as deep as the machine's limits
// allow without touching the host's stack.
//
// It has exactly the reference walk's meaning: the same reads in the same
// order through the machine's checked accessors, the same step counting and
// depth counting, the same system calls and the same error lines. Events are
// the evaluations beginning (enter) and returning (leave), counted from the
// start of the run; stores are the writes into Memory, counted too. A run
// stops when a stop condition holds after an event or a store.
//
// The walk uses the machine's globals (machine.h) and the common output; it
// keeps what an observer of the plain walk would keep besides: the word each
// evaluation evaluates and the pair it was read from, the values returned
// lately, and the end of the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bounds.h"

namespace varlok::simulator {

// One evaluation in progress.
struct Evaluation {
  Word x;        // the word being evaluated
  Word place;    // the pair whose head x was read from, or 0
  Word args;     // its argument list
  Word cursor;   // the element list a `do` or `call` is working through
  Word value;    // the first operand, the value so far, or the result
  std::int32_t operand;
  std::uint8_t opcode;
  std::uint8_t phase;  // kEntering until its step has been counted
};

inline constexpr std::uint8_t kEntering = 255;

// Node keys name what an evaluation evaluates: 2 * i for the pair at i,
// 2 * p + 1 for a word that is not a pair, read from the head of pair p
// (p = 0 when it was not read from a pair).
inline std::int64_t node_key(Word x, Word place) {
  return x > 0 ? std::int64_t{x} * 2 : std::int64_t{place} * 2 + 1;
}
// The operation an evaluation of x performs: 0 for nil and for a pair
// outside the pairs.
int evaluated_opcode(Word x);

inline constexpr std::int64_t kNodeKeys = std::int64_t{kPairIndexLimit} * 2;

// What ends a run of the walk besides the program's end. Bitmaps are
// indexed by node key (kNodeKeys bits) and by Memory index (kMemoryWords
// bits); null when not used. -1 is "no limit".
struct StopWhen {
  std::int64_t event = -1;  // stop after this event
  std::int64_t enter = -1;  // stop when this evaluation (1 = the first) begins
  std::int64_t store = -1;  // stop after this store
  bool calls = false;       // stop at the beginning of `call` and `fun` and the end of `fun`
  const std::uint8_t* nodes = nullptr;   // stop at the beginning of these nodes
  const std::uint8_t* writes = nullptr;  // stop after a store into these words
  // Stop at the return of an evaluation that read one of these words: a
  // `get`, `ld`, `ldx` or `ldy` (each returns right after its reads), a
  // `stx` or `sty` reading its base, a `fun` reading its saved FP.
  const std::uint8_t* reads = nullptr;
  // Nodes and calls match only while at most this many frames are built (a
  // `fun` past its frame's store, before its return); -1 for any number.
  std::int64_t frames = -1;
};

enum class Stopped { Enter, Leave, Store, End };

// Where a run stands: counts from the start of the run.
struct Position {
  std::int64_t events = 0;
  std::int64_t stores = 0;
};

// What the walk saw while recording: every node key that began and every
// Memory index that was written, hashed into bitmaps of kSummaryBits,
// whether a call began or a function returned, and the fewest frames.
inline constexpr int kSummaryBits = 4096;
struct Summary {
  std::uint8_t nodes[kSummaryBits / 8] = {};
  std::uint8_t writes[kSummaryBits / 8] = {};
  bool calls = false;
  // The fewest frames a function's return left in the interval; with the
  // frames at its start, the fewest at any of its events.
  std::int64_t min_frames = INT64_MAX;
};
inline std::uint32_t summary_bit(std::int64_t n) {
  std::uint64_t h = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint32_t>(h >> 52) % kSummaryBits;
}
inline bool summary_has(const std::uint8_t* bits, std::int64_t n) {
  std::uint32_t b = summary_bit(n);
  return (bits[b >> 3] >> (b & 7)) & 1;
}

// The Memory words read by the evaluations (the reads `reads` stops at), each
// with the number of events before it; only the latest `keep` or so are kept.
struct ReadLog {
  struct Read {
    std::int64_t word;
    std::int64_t events;  // the reading evaluation returns at event events + 1
    std::int64_t stores;
  };
  std::vector<Read> reads;
  std::size_t keep = 4096;
  std::int64_t total = 0;
  void add(std::int64_t word, const Position& at) {
    if (reads.size() >= 2 * keep) reads.erase(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(keep));
    reads.push_back({word, at.events, at.stores});
    ++total;
  }
};

inline constexpr int kRecentValues = 12;
inline constexpr std::size_t kOutputTail = 4096;

// The state of the walk beside the machine's globals, as a checkpoint keeps it.
struct WalkRegisters {
  Position at;
  std::int64_t enters = 0;
  std::int64_t frames = 0;  // frames built: `fun` evaluations between their frame's store and return
  Word value = 0;  // the value handed to the top evaluation when it resumes
  bool ended = false;
  int status = 0;
  int recent_slot = 0;  // recent_count % kRecentValues: where the next value goes
  std::int64_t output_length = 0;  // bytes printed in all
  std::int64_t recent_count = 0;
  std::int64_t recent_keys[kRecentValues] = {};
  Word recent_values[kRecentValues] = {};
};

class ExplicitWalk {
 public:
  // Starts a run of `entry` on the loaded machine: nothing is evaluated yet.
  void start(Word entry);

  // Runs until a stop condition holds, the program ends or it fails.
  Stopped run(const StopWhen& when);

  bool ended() const { return regs_.ended; }
  int status() const { return regs_.status; }
  Position position() const { return regs_.at; }
  std::int64_t enters() const { return regs_.enters; }
  const std::vector<Evaluation>& stack() const { return stack_; }
  const WalkRegisters& registers() const { return regs_; }
  // The end of the output, at most kOutputTail bytes.
  const std::string& output_tail() const { return tail_; }
  // Appends all the output to `all` as well, as it is drained (at the end of
  // each run and at a system call once a MiB is waiting); null to stop.
  void copy_output_to(std::string* all) { copy_ = all; }
  // The values returned lately, oldest first: (node key, value).
  std::vector<std::pair<std::int64_t, Word>> recent() const;
  // The evaluation that returned at the last Leave stop.
  const Evaluation& returned() const { return returned_; }
  // Whether the last stop was one of the condition's nodes, calls or
  // watched words (and not only a limit).
  bool matched() const { return matched_; }
  // The Memory index of the last store.
  std::int64_t last_store() const { return last_store_; }
  // The Memory index of the last word read, -1 before the first read.
  std::int64_t last_read() const { return last_read_; }
  // Every word read from now on goes into `log` as well; null to stop.
  void log_reads(ReadLog* log) { read_log_ = log; }

  // While recording: every write marks its page of kPageWords words in
  // `dirty`; each begun node and written word goes into `summary`; each
  // begun node is counted in `counts` (kNodeKeys + 1 entries, the last for
  // words outside the pairs). Null to leave out.
  static constexpr int kPageShift = 8;
  static constexpr int kPageWords = 1 << kPageShift;
  static constexpr int kPages = (kMemoryWords + kPageWords - 1) / kPageWords;
  void record_into(std::uint8_t* dirty, Summary* summary, std::uint32_t* counts) {
    dirty_ = dirty;
    summary_ = summary;
    counts_ = counts;
  }
  // The lowest stack index that has been the top since this was last reset:
  // records below it are unchanged.
  std::size_t low_water() const { return low_water_; }
  void reset_low_water() { low_water_ = stack_.empty() ? 0 : stack_.size() - 1; }

  // A run that ended before its first evaluation (the loader refused the
  // file): `output` is what it printed.
  void end_before_start(int status, const std::string& output);

  // Back to a state a checkpoint kept (the machine's globals are the
  // checkpoint's business).
  void restore(const WalkRegisters& regs, std::vector<Evaluation> stack, const std::string& tail);

 private:
  enum Progress { Go, Stop };
  Progress push(Word x, Word place);
  Progress begin(Evaluation& e);
  Progress resume(Evaluation& e);
  Progress finish(Word result);
  Progress stored(std::int64_t index);
  bool within_frames() const { return when_.frames < 0 || regs_.frames <= when_.frames; }
  void drain_output();
  void store(std::int64_t index, Word w);
  Word read(std::int64_t index);

  std::vector<Evaluation> stack_;
  WalkRegisters regs_;
  std::string tail_;
  std::string sink_;
  std::string* copy_ = nullptr;
  Evaluation returned_{};
  std::int64_t last_store_ = -1;
  std::int64_t last_read_ = -1;
  bool read_watched_ = false;  // a watched word was read since the last return
  ReadLog* read_log_ = nullptr;
  StopWhen when_;
  Stopped stopped_ = Stopped::Enter;
  bool matched_ = false;
  std::size_t low_water_ = 0;
  std::uint8_t* dirty_ = nullptr;
  Summary* summary_ = nullptr;
  std::uint32_t* counts_ = nullptr;
};

}  // namespace varlok::simulator
