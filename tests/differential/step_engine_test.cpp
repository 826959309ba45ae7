// The step engine by kind of what it keeps beside the machine: each kind a
// table of programs or stop patterns chosen to reach the code that keeps it,
// against a reference that does not share that code.
//
//  - The end of the output after each drain: against the plain run's
//    output, at the end and at the events an observer of the reference walk
//    counted, with stops close together (many small drains), far apart (one
//    drain longer than the tail) and past the drain made in mid-run.
//  - The values returned lately, keyed by the place each was read from:
//    against the observer's returns, also after a restore.
//  - The word an argument push is recorded at: each push of a call is a
//    store into the word SP has just reached, holding the argument, and a
//    watch on that word stops there; pushes that cross Memory pages.
//  - A restore followed by more recording: recording in slices with moves
//    back in between must keep what recording in one go keeps, at every
//    point: the machine, the walk's records, the output, the recent values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <tuple>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/big_stack.h"
#include "common/bounds.h"
#include "common/fun_header.h"
#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "simulator/evaluation_observer.h"
#include "simulator/explicit_walk.h"
#include "simulator/fast_capture.h"
#include "simulator/machine.h"
#include "simulator/run_history.h"
#include "simulator/simulator_driver.h"
#include "tests/differential/dual_run.h"
#include "tests/differential/stepping_program.h"
#include "tests/differential/tree_programs.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

namespace fs = std::filesystem;
using simulator::Evaluation;
using simulator::Mark;
using simulator::Pattern;
using simulator::RunHistory;
using simulator::Stopped;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

using Returned = std::pair<std::int64_t, Word>;  // (node key, value)

// What an observer of the reference walk counted at every event (index 0
// is the start): the output's length, and the returns so far, each keyed by
// the place its evaluation was read from.
struct Observed {
  std::string output;
  std::vector<std::int64_t> output_at{0};
  std::vector<std::size_t> returns_at{0};
  std::vector<Stopped> kind_at{Stopped::End};
  std::vector<Returned> returns;
  int status = 0;
  std::int64_t events() const { return static_cast<std::int64_t>(kind_at.size()) - 1; }
};

class Counter final : public simulator::EvaluationObserver {
 public:
  explicit Counter(Observed& seen) : seen_(seen) {}
  void enter(Word x, Word place) override {
    active_.push_back({x, place});
    event(Stopped::Enter);
  }
  void leave(Word result) override {
    seen_.returns.push_back({simulator::node_key(active_.back().first, active_.back().second), result});
    active_.pop_back();
    event(Stopped::Leave);
  }

 private:
  void event(Stopped kind) {
    flush_output();
    seen_.output_at.push_back(static_cast<std::int64_t>(seen_.output.size()));
    seen_.returns_at.push_back(seen_.returns.size());
    seen_.kind_at.push_back(kind);
  }
  Observed& seen_;
  std::vector<std::pair<Word, Word>> active_;
};

Observed observe(const std::string& object, const std::string& input_path) {
  Observed seen;
  run_with_stack(kEvalStackBytes, [&] {
    const std::string input = test_support::read_file(input_path);
    Counter counter(seen);
    simulator::evaluation_observer = &counter;
    simulator::observed_place = 0;
    simulator::selected_evaluator = simulator::EvaluatorKind::Reference;
    seen.status = simulator::run_object_file(object.c_str(), input, &seen.output);
    simulator::evaluation_observer = nullptr;
    simulator::selected_evaluator = simulator::EvaluatorKind::Fast;
  });
  return seen;
}

// The last at most kOutputTail bytes of the first `length` of `output`.
std::string tail_of(const std::string& output, std::int64_t length) {
  std::size_t n = static_cast<std::size_t>(length);
  std::size_t from = n > simulator::kOutputTail ? n - simulator::kOutputTail : 0;
  return output.substr(from, n - from);
}

// The last at most kRecentValues returns of the first `count`.
std::vector<Returned> recent_of(const std::vector<Returned>& returns, std::size_t count) {
  std::size_t from = count > simulator::kRecentValues ? count - simulator::kRecentValues : 0;
  return {returns.begin() + static_cast<std::ptrdiff_t>(from),
          returns.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Goes to event e of the observed run; false when the history cannot stand
// there (the event that ended a failed run).
bool visit(RunHistory& h, const Observed& seen, std::int64_t e) {
  const Stopped kind = seen.kind_at[static_cast<std::size_t>(e)];
  h.go_to(Mark{{e, 0}, 0, kind});
  if (h.current().at.events != e || h.current().kind == Stopped::End) return false;
  EXPECT_EQ(h.current().kind, kind) << "event " << e;
  return true;
}

std::string printing(int count, const std::string& each) {
  return "(def main () (i) (do (set i 0) (while (< i " + std::to_string(count) + ") (do " + each +
         " (set i (+ i 1))))))\n";
}

// --- The end of the output ----------------------------------------------------

struct OutputCase {
  const char* name;
  std::string source;
  std::int64_t interval;  // events between checkpoints: the walk drains at each
};

std::vector<OutputCase> output_cases() {
  const std::string digits = printing(1200, "(sys 1 i) (sys 2 32)");  // about 4,700 bytes
  return {
      {"ShortInOneDrain", printing(5, "(sys 1 i)"), std::int64_t{1} << 40},
      {"LongerThanTheTailInOneDrain", digits, std::int64_t{1} << 40},
      {"LongerThanTheTailInManyDrains", digits, 61},
      {"LongerThanTheTailInDrainsOfAboutItsSize", digits, 3001},
      {"ExactlyTheTail", printing(4096, "(sys 2 (+ 65 (& i 15)))"), std::int64_t{1} << 40},
      {"OneByteMoreThanTheTail", printing(4097, "(sys 2 (+ 65 (& i 15)))"), std::int64_t{1} << 40},
      {"ExactlyTheTailInManyDrains", printing(4096, "(sys 2 (+ 65 (& i 15)))"), 97},
  };
}

TEST(OutputTail, AfterEveryDrainIsTheEndOfWhatWasPrinted) {
  for (const OutputCase& c : output_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    Program p = compiled(scratch, c.source);
    Observed seen = observe(p.object, p.input);
    ASSERT_EQ(seen.status, 0);
    RunHistory history(every(c.interval));
    history.open(p.object, p.input);
    history.go_to(Mark{{0, 0}, 0, Stopped::End});
    EXPECT_EQ(history.walk().registers().output_length, static_cast<std::int64_t>(seen.output.size()));
    EXPECT_EQ(history.walk().output_tail(), tail_of(seen.output, static_cast<std::int64_t>(seen.output.size())));
    // Points spread over the run, and the events on both sides of the
    // checkpoints: each shows the output printed up to it.
    std::vector<std::int64_t> events;
    std::mt19937 random(3);
    for (int k = 0; k < 40; ++k) events.push_back(1 + static_cast<std::int64_t>(random() % seen.events()));
    for (std::int64_t at = c.interval; at < seen.events() && events.size() < 200; at += c.interval) {
      events.insert(events.end(), {at - 1, at, at + 1});
    }
    for (std::int64_t e : events) {
      if (e < 1 || e > seen.events() || !visit(history, seen, e)) continue;
      std::int64_t length = seen.output_at[static_cast<std::size_t>(e)];
      ASSERT_EQ(history.walk().registers().output_length, length) << "event " << e;
      ASSERT_EQ(history.walk().output_tail(), tail_of(seen.output, length)) << "event " << e;
    }
  }
}

TEST(OutputTail, PastTheDrainMadeInTheMiddleOfARun) {
  // Over 1 MiB printed within one run of the walk: it drains in mid-run.
  ScratchDirectory scratch;
  Program p = compiled(scratch, printing(160000, "(sys 1 (+ 1000000 i)) (sys 2 (+ 65 (& i 15)))"));
  RunResult plain = run_object(p.object, "", false, kStepLimit);
  ASSERT_EQ(plain.status, 0);
  ASSERT_GT(plain.output.size(), std::size_t{1} << 20);
  for (std::int64_t interval : {std::int64_t{1} << 40, std::int64_t{1} << 20}) {
    RunHistory history(every(interval));
    history.open(p.object, p.input);
    history.go_to(Mark{{0, 0}, 0, Stopped::End});
    EXPECT_EQ(history.walk().registers().output_length, static_cast<std::int64_t>(plain.output.size()))
        << interval;
    EXPECT_EQ(history.walk().output_tail(), tail_of(plain.output, static_cast<std::int64_t>(plain.output.size())))
        << interval;
  }
}

// --- The values returned lately ---------------------------------------------

struct RecentCase {
  const char* name;
  std::string source;
};

const RecentCase kRecentCases[] = {
    // The same word at two places: two keys, one value.
    {"OneWordAtTwoPlaces", "(def main () () (sys 1 (+ 5 5)))\n"},
    {"OneNodeReachedTwice", "(def g (x) () (* x x))\n(def main () () (sys 1 (+ (g 3) (g 4))))\n"},
    // More returns than are kept: the oldest go first.
    {"MoreThanAreKept",
     "(def main () (i t) (do (set i 0) (set t 0) (while (< i 9) (do (set t (+ t (- i 1))) "
     "(set i (+ i 1)))) (sys 1 t)))\n"},
    {"NilAndTheEntry", "(def main () () (do (if 0 1) (sys 1 7)))\n"},
};

TEST(RecentValues, AreTheLastReturnsKeyedByTheirPlace) {
  for (const RecentCase& c : kRecentCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    Program p = compiled(scratch, c.source);
    Observed seen = observe(p.object, p.input);
    RunHistory history(every(7));
    history.open(p.object, p.input);
    history.record_all();
    std::vector<std::int64_t> order;
    for (std::int64_t e = 1; e <= seen.events(); ++e) order.push_back(e);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (std::int64_t e : order) {
      if (!visit(history, seen, e)) continue;
      ASSERT_EQ(history.walk().recent(), recent_of(seen.returns, seen.returns_at[static_cast<std::size_t>(e)]))
          << "event " << e;
      // At a return, the evaluation that returned, a checkpoint's event too.
      if (history.current().kind == Stopped::Leave) {
        const Evaluation& r = history.walk().returned();
        ASSERT_EQ(simulator::node_key(r.x, r.place),
                  seen.returns[seen.returns_at[static_cast<std::size_t>(e)] - 1].first)
            << "event " << e;
      }
    }
  }
}

TEST(RecentValues, TwoPlacesOfOneWordHaveTwoKeys) {
  ScratchDirectory scratch;
  Program p = compiled(scratch, kRecentCases[0].source);
  RunHistory history;
  history.open(p.object, p.input);
  history.go_to(Mark{{0, 0}, 0, Stopped::End});
  // ... (lit 5) (lit 5) (+ 5 5) (sys 1 ...) (fun main): the two fives.
  std::vector<Returned> recent = history.walk().recent();
  ASSERT_GE(recent.size(), 4u);
  const Returned& first = recent[recent.size() - 5];
  const Returned& second = recent[recent.size() - 4];
  EXPECT_EQ(first.second, 5);
  EXPECT_EQ(second.second, 5);
  EXPECT_NE(first.first, second.first);
  EXPECT_EQ(first.first % 2, 1);  // words read from the heads of pairs
  EXPECT_EQ(recent[recent.size() - 3], (Returned{recent[recent.size() - 3].first, 10}));
}

// --- Argument pushes ------------------------------------------------------------

// Every store of the run, in order: the word it wrote, SP then, and the
// value the walk last handed on, with the stack top's operation.
struct Store {
  std::int64_t at;
  Word sp;
  Word value;
  int opcode;
  Word written;
  std::uint64_t stack;  // a hash of the stack's first kStackWords words
};

constexpr int kStackWords = 4000;

std::uint64_t hash_words(std::int64_t from, std::int64_t count) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int64_t w = from; w < from + count && w < kMemoryWords; ++w) {
    h ^= static_cast<std::uint32_t>(simulator::Memory[w]);
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<Store> stores_of(RunHistory& h) {
  std::vector<Store> out;
  for (std::int64_t k = 1;; ++k) {
    h.go_to(Mark{{0, k}, 0, Stopped::Store});
    if (h.current().kind != Stopped::Store || h.current().at.stores != k) break;
    const auto& stack = h.walk().stack();
    std::int64_t at = h.walk().last_store();
    out.push_back({at, simulator::SP, h.walk().registers().value, stack.empty() ? 0 : stack.back().opcode,
                   at >= 0 && at < kMemoryWords ? simulator::Memory[at] : 0,
                   hash_words(kStackFirst, kStackWords)});
  }
  return out;
}

TEST(ArgumentPush, IsAStoreIntoTheWordSpReachesHoldingTheArgument) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(def f (a b c) () (+ a (* b c)))\n"
                       "(def main () () (sys 1 (f 11 22 33)))\n");
  RunHistory history(every(5));
  history.open(p.object, p.input);
  std::vector<Store> stores = stores_of(history);
  std::vector<Store> pushes;
  for (const Store& s : stores) {
    if (s.opcode == OpCall) pushes.push_back(s);
  }
  ASSERT_EQ(pushes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pushes[i].at, pushes[0].at + static_cast<std::int64_t>(i)) << i;
    EXPECT_EQ(pushes[i].sp, pushes[i].at) << i;
    EXPECT_EQ(pushes[i].written, Word(11 * (i + 1))) << i;
    EXPECT_EQ(pushes[i].value, Word(11 * (i + 1))) << i;
  }
  // A watch on the second argument's word stops after its push, where SP
  // has just reached it, and going back from the end finds the same store.
  Pattern watch;
  watch.writes.assign(kMemoryWords / 8 + 1, 0);
  std::int64_t word = pushes[1].at;
  watch.writes[static_cast<std::size_t>(word >> 3)] |= static_cast<std::uint8_t>(1u << (word & 7));
  history.go_to_enter(1);
  ASSERT_TRUE(history.next(watch));
  EXPECT_EQ(history.current().kind, Stopped::Store);
  EXPECT_EQ(simulator::SP, word);
  EXPECT_EQ(simulator::Memory[word], 22);
  const Mark pushed = history.current();
  history.go_to(Mark{{0, 0}, 0, Stopped::End});
  ASSERT_TRUE(history.previous(watch));
  EXPECT_EQ(history.current().at.stores, pushed.at.stores);
}

TEST(ArgumentPush, DeepPushesAcrossPagesAreKeptByEveryCheckpoint) {
  // Each level pushes two arguments and builds a frame: the stack crosses
  // Memory pages at many points of a push.
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(def f (n m) () (if (= n 0) m (+ 1 (f (- n 1) (+ m n)))))\n"
                       "(def main () () (sys 1 (f 300 0)))\n");
  RunHistory straight(every(std::int64_t{1} << 40));
  straight.open(p.object, p.input);
  std::vector<Store> expected = stores_of(straight);
  ASSERT_GT(expected.size(), 900u);
  std::vector<std::int64_t> order;
  for (std::size_t k = 0; k < expected.size(); ++k) order.push_back(static_cast<std::int64_t>(k) + 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (std::int64_t interval : {3, 17, 256}) {
    SCOPED_TRACE(interval);
    RunHistory history(every(interval));
    history.open(p.object, p.input);
    history.record_all();
    for (std::int64_t k : order) {
      history.go_to(Mark{{0, k}, 0, Stopped::Store});
      const Store& e = expected[static_cast<std::size_t>(k - 1)];
      ASSERT_EQ(history.walk().last_store(), e.at) << "store " << k;
      ASSERT_EQ(simulator::SP, e.sp) << "store " << k;
      ASSERT_EQ(simulator::Memory[e.at], e.written) << "store " << k;
      ASSERT_EQ(hash_words(kStackFirst, kStackWords), e.stack) << "store " << k;
    }
  }
}

// --- Stores of every kind ------------------------------------------------------

TEST(Stores, EveryKindIsCountedOnceAndAWatchOnItsWordStopsThere) {
  // A local, a global, a word of a block through a global and through a
  // local, the arguments and frames of a call, and two tokens read.
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(let g buf)\n"
                       "(def f (a b) (c) (do (set c (+ a b)) (setv buf 0 c) c))\n"
                       "(def main () (v t) (do (set buf (new 4)) (set v (new 2)) (setv v 1 (f 1 2))\n"
                       "  (sys 11 0) (set t (sys 3 0)) (set t (sys 3 0)) (set g (vec t 0)) (sys 1 g)))\n",
                       "alpha beta\n");
  RunHistory history(every(4));
  history.open(p.object, p.input);
  // Store k, for k = 1, 2, ...: where it stands, and the operation storing.
  std::vector<std::pair<std::int64_t, std::int64_t>> positions;
  std::vector<std::int64_t> words;
  std::set<int> kinds;
  for (std::int64_t k = 1;; ++k) {
    history.go_to(Mark{{0, k}, 0, Stopped::Store});
    if (history.current().kind != Stopped::Store) break;
    ASSERT_EQ(history.current().at.stores, k);
    if (!positions.empty()) {
      ASSERT_GE(history.current().at.events, positions.back().first);
    }
    positions.push_back({history.current().at.events, k});
    words.push_back(history.walk().last_store());
    kinds.insert(history.walk().stack().back().opcode);
  }
  EXPECT_EQ(kinds, (std::set<int>{OpPut, OpSt, OpSty, OpStx, OpCall, OpFun, OpSys}));
  // A watch on every word written, the token area's among them, stops at
  // each of those stores and nowhere else.
  Pattern watch;
  watch.writes.assign(kMemoryWords / 8 + 1, 0);
  auto add = [&](std::int64_t w) {
    watch.writes[static_cast<std::size_t>(w >> 3)] |= static_cast<std::uint8_t>(1u << (w & 7));
  };
  for (std::int64_t w : words) add(w);
  for (std::int64_t w = simulator::token_area; w < simulator::token_area + 8; ++w) add(w);
  history.go_to_enter(1);
  std::vector<std::pair<std::int64_t, std::int64_t>> stopped;
  while (history.next(watch)) stopped.push_back({history.current().at.events, history.current().at.stores});
  EXPECT_EQ(stopped, positions);
  // A watch on the token area's first word alone stops at the two reads.
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (words[i] >= simulator::token_area && words[i] < simulator::token_area + 8) reads.push_back(positions[i]);
  }
  ASSERT_EQ(reads.size(), 2u);
  Pattern first;
  first.writes.assign(kMemoryWords / 8 + 1, 0);
  const std::int64_t w = simulator::token_area;
  first.writes[static_cast<std::size_t>(w >> 3)] |= static_cast<std::uint8_t>(1u << (w & 7));
  history.go_to_enter(1);
  stopped.clear();
  while (history.next(first)) stopped.push_back({history.current().at.events, history.current().at.stores});
  EXPECT_EQ(stopped, reads);
}

// --- A restore followed by more recording ------------------------------------

// Everything a point of the run shows: the machine, the walk's records, the
// output and the values returned lately.
struct Snapshot {
  std::uint64_t memory = 0;
  Word sp = 0, fp = 0, heap_top = 0;
  std::int64_t steps = 0;
  int depth = 0;
  std::int64_t enters = 0, stores = 0;
  std::int64_t output_length = 0;
  std::string output_tail;
  std::vector<std::tuple<Word, Word, Word, Word, Word, std::int32_t, int, int>> stack;
  std::vector<Returned> recent;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  return os << "{memory " << s.memory << " SP " << s.sp << " FP " << s.fp << " heap " << s.heap_top
            << " steps " << s.steps << " depth " << s.depth << " enters " << s.enters << " stores "
            << s.stores << " output " << s.output_length << " stack " << s.stack.size() << " recent "
            << s.recent.size() << "}";
}

Snapshot snapshot(const RunHistory& h) {
  Snapshot s;
  s.memory = hash_words(0, kMemoryWords);
  s.sp = simulator::SP;
  s.fp = simulator::FP;
  s.heap_top = simulator::heap_top;
  s.steps = simulator::step_counter;
  s.depth = simulator::eval_depth;
  s.enters = h.current().enters;
  s.stores = h.current().at.stores;
  s.output_length = h.walk().registers().output_length;
  s.output_tail = h.walk().output_tail();
  // A value the walk overwrites before it reads it again is whatever the
  // checkpoint it came from held (fast_capture.h): not compared.
  for (const Evaluation& e : h.walk().stack()) {
    s.stack.emplace_back(e.x, e.place, e.args, e.cursor, simulator::value_is_read(e) ? e.value : 0,
                         e.operand, e.opcode, e.phase);
  }
  s.recent = h.walk().recent();
  return s;
}

// Stands at event e, a beginning or a return, whichever it is.
bool stand_at(RunHistory& h, std::int64_t e) {
  h.go_to(Mark{{e, 0}, 0, Stopped::Enter});
  if (h.current().at.events != e) h.go_to(Mark{{e, 0}, 0, Stopped::Leave});
  return h.current().at.events == e && h.current().kind != Stopped::End;
}

struct SliceCase {
  const char* name;
  std::string source;
  std::string input;
};

std::vector<SliceCase> slice_cases() {
  auto example = [](const char* name) {
    std::string relative = std::string("examples/") + name + ".vl";
    return SliceCase{name, read_file((fs::path(VARLOK_SOURCE_DIR) / relative).string()), input_for(relative)};
  };
  return {
      example("fact"),
      example("sort"),
      example("tree"),
      example("sum"),  // reads its input: the input's position is kept too
      // The stack grows and shrinks by hundreds of records between
      // checkpoints.
      {"DeepAndBack",
       "(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n"
       "(def main () (i) (do (set i 0) (while (< i 6) (do (sys 1 (f (* 40 i))) (set i (+ i 1))))))\n",
       ""},
  };
}

TEST(RestoreThenRecord, SlicesWithMovesBackBetweenKeepWhatOneRecordingKeeps) {
  simulator::step_limit = 200000;
  for (const SliceCase& c : slice_cases()) {
    ScratchDirectory scratch;
    Program p = compiled(scratch, c.source, c.input);
    RunHistory straight(every(std::int64_t{1} << 40));
    straight.open(p.object, p.input);
    straight.record_all();
    const std::int64_t events = straight.recorded_events();
    // The points to compare: spread over the run, and the first ones.
    std::mt19937 random(13);
    std::vector<std::int64_t> wanted;
    for (std::int64_t e = 1; e <= std::min<std::int64_t>(events - 1, 40); ++e) wanted.push_back(e);
    for (int k = 0; k < 120; ++k) wanted.push_back(1 + static_cast<std::int64_t>(random() % (events - 1)));
    std::map<std::int64_t, std::pair<Stopped, Snapshot>> expected;
    std::map<std::int64_t, std::int64_t> previous_call;
    Pattern calls;
    calls.calls = true;
    for (std::int64_t e : wanted) {
      if (!stand_at(straight, e)) continue;
      expected[e] = {straight.current().kind, snapshot(straight)};
      // The last call or return before it, where a search back from it
      // lands (0: none).
      previous_call[e] = straight.previous(calls) ? straight.current().at.events : 0;
    }
    Snapshot end;
    straight.go_to(Mark{{0, 0}, 0, Stopped::End});
    end = snapshot(straight);

    for (std::int64_t interval : {5, 23, 64}) {
      SCOPED_TRACE(std::string(c.name) + " every " + std::to_string(interval));
      RunHistory sliced(every(interval));
      sliced.open(p.object, p.input);
      std::mt19937 moves(static_cast<std::uint32_t>(interval));
      int round = 0;
      while (!sliced.record(interval * (1 + static_cast<std::int64_t>(moves() % 4)))) {
        // Back to a point recorded so far, then on recording from the last
        // checkpoint; every third time something else ran on the machine.
        auto it = expected.upper_bound(static_cast<std::int64_t>(moves() % sliced.recorded_events()));
        if (it == expected.end() || it->first > sliced.recorded_events()) it = expected.begin();
        sliced.go_to(Mark{{it->first, 0}, 0, it->second.first});
        ASSERT_EQ(snapshot(sliced), it->second.second) << "event " << it->first << " round " << round;
        if (round % 2 == 1) {
          // Recording moves the walk, not the point: a search after it
          // starts where the history stood.
          if (sliced.record(interval)) break;
          ASSERT_EQ(sliced.current().at.events, it->first) << "round " << round;
          std::int64_t back = previous_call[it->first];
          ASSERT_EQ(sliced.previous(calls), back != 0) << "event " << it->first << " round " << round;
          if (back != 0) {
            ASSERT_EQ(sliced.current().at.events, back) << "event " << it->first;
          }
        }
        if (++round % 3 == 0) {
          sliced.machine_lent();
          run_object(p.object, c.input, true, kStepLimit);
        }
      }
      std::vector<std::pair<std::int64_t, std::pair<Stopped, Snapshot>>> order(expected.begin(), expected.end());
      std::shuffle(order.begin(), order.end(), moves);
      for (const auto& [e, point] : order) {
        sliced.go_to(Mark{{e, 0}, 0, point.first});
        ASSERT_EQ(snapshot(sliced), point.second) << "event " << e;
      }
      sliced.go_to(Mark{{0, 0}, 0, Stopped::End});
      EXPECT_EQ(snapshot(sliced), end);
    }
  }
  simulator::step_limit = kStepLimit;
}

}  // namespace
}  // namespace varlok::differential
