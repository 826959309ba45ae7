// A run of a program that can be visited at any point: the explicit walk
// (explicit_walk.h) recorded once from start to end with checkpoints, so
// that any evaluation, return or store of the run is reached by going back
// to the nearest checkpoint before it and walking on from there.
//
// A checkpoint keeps the machine's registers, the walk's records that
// changed since the checkpoint before (the ones below the lowest top reached
// in between are that one's), the Memory pages written since then, the
// tokenizer and the input position, the end of the output, and a summary of
// the interval that ends at it (which nodes began, which words were written,
// whether a call began), so that a search skips the intervals where what it
// looks for cannot be. Checkpoints are taken every `interval` events; when
// they outgrow their budget of bytes the run is recorded again with twice
// the interval.
//
// A run is first recorded on the fast evaluator's recording instance
// (fast_recording.h), which takes each checkpoint at the first store or
// return after the interval and turns its state into the walk's records
// (fast_capture.h); from where it has to stop (the program wrote into its
// own code, met what only the plain walk evaluates, or ended), the walk
// records the rest from the last checkpoint. Such a checkpoint does not know
// the values returned lately, nor which nodes began in its interval: a walk
// from it that has not yet seen as many returns walks again from the one
// before, and a search for nodes walks every such interval.
//
// The history owns the machine's globals while it is used: nothing else may
// run a program in between. It needs no host stack beyond a few frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "simulator/explicit_walk.h"

namespace varlok::simulator {

struct FastRecorder;
struct FastPoint;

// One point of a run the walk can stop at.
struct Mark {
  Position at;
  std::int64_t enters = 0;
  Stopped kind = Stopped::Enter;
};

// What a search stops at: calls and returns, nodes by key, written words by
// Memory index (bitmaps as in StopWhen).
struct Pattern {
  bool calls = false;
  std::vector<std::uint8_t> nodes;   // kNodeKeys bits, or empty
  std::vector<std::uint8_t> writes;  // kMemoryWords bits, or empty
  std::vector<std::uint8_t> reads;   // kMemoryWords bits, or empty (no interval is skipped)
  std::int64_t frames = -1;          // nodes and calls match only with at most this many frames built (StopWhen)
};

class RunHistory {
 public:
  struct Options {
    std::int64_t interval = std::int64_t{1} << 17;  // events between checkpoints
    std::size_t budget = std::size_t{32} << 20;      // bytes of checkpoints
    bool count_nodes = true;                         // evaluations per node key
    bool fast = true;  // record on the fast evaluator as far as it goes
  };

  RunHistory();
  explicit RunHistory(const Options& options);
  ~RunHistory();
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // Loads the object file with the input file as standard input and stands
  // at the beginning of the first evaluation (or at the end, when the loader
  // refused the file).
  void open(const std::string& object_path, const std::string& input_path);

  // Records about `events` further events (the first call, on the fast
  // evaluator: as far as that goes, and no further); true once the whole run
  // is. The current point stays what it was.
  bool record(std::int64_t events);
  void record_all() {
    while (!record(std::int64_t{1} << 24)) {
    }
  }
  bool recorded() const { return finished_; }
  // Events and evaluations recorded so far (all of them once recorded()).
  std::int64_t recorded_events() const;
  std::int64_t recorded_enters() const;

  // Moves to the beginning of evaluation n (1 = the first), recording as
  // far as needed; to the end when the run has fewer evaluations.
  void go_to_enter(std::int64_t n);
  // Moves to a point that a move or search reported.
  void go_to(const Mark& mark);
  // Moves to the first point after the current one that the pattern matches
  // and returns true; to the end (false) when there is none.
  bool next(const Pattern& pattern);
  // As next, within the part recorded so far: false, standing where it
  // stood, when no match lies there (the first one may lie beyond it). Once
  // the whole run is recorded, the same as next.
  bool next_recorded(const Pattern& pattern);
  // Moves to the last point before the current one that the pattern matches
  // and returns true; stays (false) when there is none.
  bool previous(const Pattern& pattern);

  // Something else ran on the machine (the walk's state is gone from it);
  // the next move or recording puts it back first.
  void machine_lent() {
    if (!away_) home_ = current_;
    away_ = true;
    recording_ = false;
  }

  Mark current() const { return away_ ? home_ : current_; }
  const ExplicitWalk& walk() const { return walk_; }
  // Every word the walk reads from now on goes into `log` too (null to stop),
  // with the moves' replays from checkpoints included.
  void log_reads(ReadLog* log) { walk_.log_reads(log); }
  // Evaluations per node key (kNodeKeys + 1 entries, the last for words
  // outside the pairs) over the part recorded; empty unless counted.
  const std::vector<std::uint32_t>& counts() const;
  // Bytes held by the checkpoints, and their number and interval.
  std::size_t bytes() const;
  std::size_t checkpoints() const;
  std::int64_t interval() const { return interval_; }

 private:
  struct Checkpoint;
  void restart();
  bool record_some(std::int64_t events);
  // Puts the walk back at the current point after recording moved it.
  void come_back();
  void take_checkpoint();
  void store_checkpoint(const Mark& mark, const WalkRegisters& regs,
                        const std::vector<Evaluation>& stack, std::size_t low,
                        const std::string& tail, int depth, bool ring_known,
                        bool source_unread = false);
  // The recording on the fast evaluator, from the first checkpoint on.
  void record_on_fast_evaluator();
  static std::int64_t capture_thunk(void* self, const FastPoint& point);
  std::int64_t capture(const FastPoint& point);
  // Runs the walk; where it stands too soon after a checkpoint that does
  // not know the values returned lately, it walks there again from an
  // earlier one.
  Stopped run_walk(const StopWhen& when);
  void count_recorded();
  void restore(std::size_t k);
  // The last checkpoint strictly before the mark.
  std::size_t checkpoint_before(const Mark& mark) const;
  // Walks from where the walk stands to `limit`, stopping at every match of
  // the pattern before it; the last such match, if any, goes to `found`.
  // With `inclusive`, a match at the limit itself counts too.
  // The search of next and next_recorded over the checkpoints recorded so far.
  bool search_recorded(const Pattern& pattern);
  bool last_match_before(const Mark& limit, bool inclusive, const Pattern& pattern, Mark& found);
  void list_members(const Pattern& pattern);
  bool interval_may_match(std::size_t end_checkpoint, const Pattern& pattern) const;
  StopWhen stops_of(const Pattern& pattern) const;
  void settle(Stopped kind);

  Options options_;
  std::int64_t interval_;
  std::string object_path_;
  std::string input_path_;
  std::FILE* input_ = nullptr;
  ExplicitWalk walk_;
  Mark current_;  // where the walk stands
  Mark home_;     // the current point while recording has moved the walk
  bool away_ = false;
  std::vector<std::int64_t> searched_nodes_;   // the members of a search's pattern
  std::vector<std::int64_t> searched_writes_;
  bool finished_ = false;
  bool recording_ = false;  // the walk stands at the last checkpoint, recording
  std::deque<Checkpoint> checkpoints_;  // a deque: taking one moves none of the others
  std::vector<Evaluation> frames_;
  std::vector<Word> pages_;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> page_versions_;
  std::vector<std::string> sources_;
  std::vector<std::string> outputs_;
  std::vector<std::uint8_t> dirty_;
  std::unique_ptr<Summary> summary_;
  mutable std::vector<std::uint32_t> counts_;
  // Counts the walk made while recording cover the whole part recorded
  // (counted_events_ = -1); else they are counted again up to it on demand.
  mutable std::int64_t counted_events_ = -1;
  // The fast evaluator's recording.
  std::unique_ptr<FastRecorder> recorder_;
  bool fast_tried_ = false;
  bool refill_ = false;
  std::vector<Evaluation> last_stack_;  // the records of the last checkpoint
  std::vector<Evaluation> captured_;
  std::string fast_sink_;
  std::string fast_tail_;
  std::int64_t fast_output_ = 0;
  std::int64_t fast_calls_ = 0;
  std::int64_t fast_system_calls_ = 0;
  // The checkpoint last restored, and whether the walk from it has not yet
  // seen kRecentValues returns while that one does not know them.
  std::size_t restored_ = 0;
  bool ring_short_ = false;
  bool walk_recording_ = false;
};

}  // namespace varlok::simulator
