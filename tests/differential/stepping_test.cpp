// The explicit walk and its recorded history against the reference walk.
//
// The reference walk runs once with an evaluation observer that counts the
// events (an evaluation beginning or returning) and keeps the machine at a
// sample of them: a hash of Memory, SP, FP, heap top, step counter, depth,
// the output so far and the evaluations in progress. The history then visits
// the same events in a shuffled order, so that it goes back to checkpoints
// and forth between them, and must show the same machine at each, and the
// same end. Searches (the next or previous call, node, written word) must
// land where the observer saw them. The cases: every program under tests/
// and examples/, generated source programs and generated code trees, the
// deepest legal programs, and a run whose checkpoints outgrow their budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/big_stack.h"
#include "common/bounds.h"
#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "simulator/evaluation_observer.h"
#include "simulator/explicit_walk.h"
#include "simulator/machine.h"
#include "simulator/run_history.h"
#include "simulator/simulator_driver.h"
#include "tests/differential/dual_run.h"
#include "tests/differential/stepping_program.h"
#include "tests/differential/program_generator.h"
#include "tests/differential/tree_programs.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

namespace fs = std::filesystem;
using simulator::Mark;
using simulator::Pattern;
using simulator::RunHistory;
using simulator::Stopped;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

std::uint64_t hash_memory() {
  std::uint64_t h = 1469598103934665603ull;
  for (Word w : simulator::Memory) {
    h ^= static_cast<std::uint32_t>(w);
    h *= 1099511628211ull;
  }
  return h;
}

std::string tail_of_text(const std::string& s) {
  return s.size() > simulator::kOutputTail ? s.substr(s.size() - simulator::kOutputTail) : s;
}

// The machine at one point of a run.
struct Snapshot {
  std::uint64_t memory = 0;
  Word sp = 0, fp = 0, heap_top = 0;
  std::int64_t steps = 0;
  int depth = 0;
  std::int64_t output_length = 0;
  std::string output_tail;
  std::vector<std::pair<Word, Word>> active;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  os << "{memory " << s.memory << " SP " << s.sp << " FP " << s.fp << " heap " << s.heap_top
     << " steps " << s.steps << " depth " << s.depth << " output " << s.output_length << " \""
     << s.output_tail.substr(0, 40) << "\" active " << s.active.size();
  if (!s.active.empty()) os << " top " << s.active.back().first << "@" << s.active.back().second;
  return os << "}";
}

Snapshot machine_now(std::int64_t output_length, const std::string& output_tail,
                     std::vector<std::pair<Word, Word>> active) {
  Snapshot s;
  s.memory = hash_memory();
  s.sp = simulator::SP;
  s.fp = simulator::FP;
  s.heap_top = simulator::heap_top;
  s.steps = simulator::step_counter;
  s.depth = simulator::eval_depth;
  s.output_length = output_length;
  s.output_tail = output_tail;
  s.active = std::move(active);
  return s;
}

// What the observer saw of one run of the reference walk.
struct ReferenceRun {
  std::int64_t events = 0;
  std::map<std::int64_t, std::pair<Stopped, Snapshot>> samples;
  std::set<std::int64_t> call_events;      // call or fun beginning, fun returning
  std::map<std::int64_t, std::set<std::int64_t>> node_events;  // key -> enter events
  std::vector<std::int64_t> watched_writes;  // events after which the watched word changed
  std::vector<int> frames_at;  // by event: the frames built then (`fun`s past their frame's store)
  Snapshot end;
  int status = 0;
};

class Observer final : public simulator::EvaluationObserver {
 public:
  Observer(ReferenceRun& run, const std::set<std::int64_t>& wanted, std::string& output,
           std::int64_t watched)
      : run_(run), wanted_(wanted), output_(output), watched_(watched) {}

  void enter(Word x, Word place) override {
    after_event();
    ++run_.events;
    active_.push_back({x, place});
    int op = simulator::evaluated_opcode(x);
    // A function's frame is built after its own beginning.
    if (run_.frames_at.empty()) run_.frames_at.push_back(0);
    run_.frames_at.push_back(funs_);
    if (op == OpFun) ++funs_;
    if (op == OpCall || op == OpFun) run_.call_events.insert(run_.events);
    run_.node_events[simulator::node_key(x, place)].insert(run_.events);
    sample(Stopped::Enter);
  }
  void leave(Word) override {
    after_event();
    ++run_.events;
    Word x = active_.back().first;
    active_.pop_back();
    if (x != 0 && simulator::evaluated_opcode(x) == OpFun) {
      --funs_;
      run_.call_events.insert(run_.events);
    }
    run_.frames_at.push_back(funs_);
    sample(Stopped::Leave);
  }
  // Whether the watched word changed since the last event.
  void after_event() {
    if (watched_ < 0) return;
    Word now = simulator::Memory[watched_];
    if (run_.events > 0 && now != last_watched_) run_.watched_writes.push_back(run_.events);
    last_watched_ = now;
  }
  std::vector<std::pair<Word, Word>> active_;

 private:
  void sample(Stopped kind) {
    if (wanted_.count(run_.events) == 0) return;
    flush_output();
    run_.samples[run_.events] = {kind, machine_now(static_cast<std::int64_t>(output_.size()),
                                                   tail_of_text(output_), active_)};
  }
  ReferenceRun& run_;
  const std::set<std::int64_t>& wanted_;
  std::string& output_;
  std::int64_t watched_;
  Word last_watched_ = 0;
  int funs_ = 0;
};

ReferenceRun run_reference(const std::string& object, const std::string& input_path,
                           const std::set<std::int64_t>& wanted, std::int64_t watched = -1) {
  ReferenceRun run;
  run_with_stack(kEvalStackBytes, [&] {
    const std::string input = test_support::read_file(input_path);
    std::string output;
    Observer observer(run, wanted, output, watched);
    simulator::evaluation_observer = &observer;
    // A run that failed on reading an element leaves the place it was about
    // to evaluate from behind.
    simulator::observed_place = 0;
    simulator::selected_evaluator = simulator::EvaluatorKind::Reference;
    run.status = simulator::run_object_file(object.c_str(), input, &output);
    observer.after_event();
    simulator::evaluation_observer = nullptr;
    simulator::selected_evaluator = simulator::EvaluatorKind::Fast;
    run.end = machine_now(static_cast<std::int64_t>(output.size()), tail_of_text(output),
                          observer.active_);
  });
  return run;
}

Snapshot history_now(const RunHistory& h) {
  std::vector<std::pair<Word, Word>> active;
  for (const auto& e : h.walk().stack()) active.push_back({e.x, e.place});
  return machine_now(h.walk().registers().output_length, h.walk().output_tail(), active);
}

// Events to sample: the first ones, then a spread over the run.
std::set<std::int64_t> sample_events(std::int64_t events, std::uint32_t seed, int spread) {
  std::set<std::int64_t> wanted;
  for (std::int64_t e = 1; e <= std::min<std::int64_t>(events, 120); ++e) wanted.insert(e);
  std::mt19937 random(seed);
  for (int k = 0; k < spread && events > 0; ++k) {
    wanted.insert(1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(events)));
  }
  wanted.insert(events);
  return wanted;
}

// Compares the history with the reference at a sample of events, visited in
// a shuffled order, at the sampled beginnings by their number too, and at
// the end.
void compare_visits(const Program& p, RunHistory::Options options, std::uint32_t seed, int spread,
                    const std::string& what) {
  ReferenceRun counted = run_reference(p.object, p.input, {});
  std::set<std::int64_t> wanted = sample_events(counted.events, seed, spread);
  ReferenceRun ref = run_reference(p.object, p.input, wanted);
  ASSERT_EQ(ref.events, counted.events) << what;

  RunHistory history(options);
  history.open(p.object, p.input);
  history.record_all();
  std::vector<std::int64_t> order(wanted.begin(), wanted.end());
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (std::int64_t e : order) {
    auto found = ref.samples.find(e);
    if (found == ref.samples.end()) continue;  // the last event of a run that failed
    const auto& [kind, snapshot] = found->second;
    history.go_to(Mark{{e, 0}, 0, kind});
    ASSERT_EQ(history.current().at.events, e) << what;
    ASSERT_EQ(history_now(history), snapshot) << what << " event " << e;
    if (kind == Stopped::Enter) {
      std::int64_t n = snapshot.steps + 1;
      history.go_to_enter(n);
      ASSERT_EQ(history.current().at.events, e) << what << " evaluation " << n;
      ASSERT_EQ(history_now(history), snapshot) << what << " evaluation " << n;
    }
  }
  history.go_to(Mark{{0, 0}, 0, Stopped::End});
  EXPECT_EQ(history.current().kind, Stopped::End) << what;
  EXPECT_EQ(history.walk().status(), ref.status) << what;
  EXPECT_EQ(history_now(history), ref.end) << what;
}

// --- Every program of the tree ---------------------------------------------

class TreeProgram : public testing::TestWithParam<std::string> {};

TEST_P(TreeProgram, EveryVisitShowsTheReferenceMachine) {
  ScratchDirectory scratch;
  std::string source = read_file((fs::path(VARLOK_SOURCE_DIR) / GetParam()).string());
  Program p{scratch.file("program.obj"), scratch.file("program.stdin")};
  if (compile_source(source, p.object) != 0) GTEST_SKIP() << "does not compile";
  write_file(p.input, input_for(GetParam()));
  simulator::step_limit = 300000;
  // Checkpoints close together, so that most visits go back to one.
  compare_visits(p, every(61), 7, 80, GetParam());
  simulator::step_limit = kStepLimit;
}

INSTANTIATE_TEST_SUITE_P(Sources, TreeProgram,
                         testing::ValuesIn(sources_under({"tests", "examples"})), test_name);

// --- Generated programs ------------------------------------------------------

TEST(Generated, SourcePrograms) {
  ScratchDirectory scratch;
  simulator::step_limit = 20000;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::string source = generate_source(seed, seed % 3 == 0);
    Program p = compiled(scratch, source, kDefaultInput);
    compare_visits(p, every(40 + seed), seed, 40, "seed " + std::to_string(seed) + ":\n" + source);
    if (HasFatalFailure()) break;
  }
  simulator::step_limit = kStepLimit;
}

TEST(Generated, CodeTrees) {
  ScratchDirectory scratch;
  Program p{scratch.file("tree.obj"), scratch.file("tree.stdin")};
  write_file(p.input, kDefaultInput);
  simulator::step_limit = 3000;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    std::string text = generate_object(seed);
    write_file(p.object, text);
    compare_visits(p, every(17), seed, 12, "seed " + std::to_string(seed) + ":\n" + text);
    if (HasFatalFailure()) break;
  }
  simulator::step_limit = kStepLimit;
}

// --- The deepest legal programs ------------------------------------------------

std::string repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

struct DeepCase {
  const char* name;
  std::string source;
  std::string output;
};

std::vector<DeepCase> deep_cases() {
  auto one = [](int depth) {
    return "(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f " +
           std::to_string(depth - 1) + ")))\n";
  };
  auto none = [](int depth) {
    return "(let n)\n(def f () () (if (= n 0) 0 (do (set n (- n 1)) (+ 1 (f)))))\n"
           "(def main () () (do (set n " +
           std::to_string(depth - 1) + ") (sys 1 (f))))\n";
  };
  std::string nest = "(def main () () (sys 1 " + repeat("(-", 16657) + " 1" + repeat(")", 16657) + "))";
  // 63 nested evaluations a level: 3969 levels pass the 250000 the walk allows.
  auto wide = [](int depth) {
    std::string call = "(f (- n 1))";
    for (int k = 0; k < 60; ++k) call = "(+ 1 " + call + ")";
    return "(def f (n) () (if (= n 0) 0 " + call + "))\n(def main () () (sys 1 (f " +
           std::to_string(depth) + ")))\n";
  };
  return {{"OneParameter4999", one(4999), "4998"},
          {"OneParameter5000", one(5000), "error: stack overflow\n"},
          {"NoParameter9998", none(9998), "9997"},
          {"Nest16657", nest, "1"},
          {"Wide3969", wide(3969), "error: evaluation too deep\n"}};
}

TEST(Deepest, EveryVisitShowsTheReferenceMachine) {
  for (const DeepCase& c : deep_cases()) {
    ScratchDirectory scratch;
    Program p = compiled(scratch, c.source, "");
    compare_visits(p, RunHistory::Options{}, 3, 40, c.name);
    RunHistory history;
    history.open(p.object, p.input);
    history.go_to(Mark{{0, 0}, 0, Stopped::End});
    EXPECT_EQ(history.walk().output_tail(), c.output) << c.name;
  }
}

// --- Searches -----------------------------------------------------------------

std::vector<std::uint8_t> bits_of(std::size_t size, const std::vector<std::int64_t>& members) {
  std::vector<std::uint8_t> bits((size + 7) / 8);
  for (std::int64_t m : members) bits[static_cast<std::size_t>(m >> 3)] |= std::uint8_t(1u << (m & 7));
  return bits;
}

// From points spread over the run, the next and the previous match of each
// pattern are where the observer saw them.
void compare_searches(const Program& p, const Pattern& pattern, const std::set<std::int64_t>& seen,
                      std::int64_t events, const std::string& what) {
  RunHistory history(every(53));
  history.open(p.object, p.input);
  history.record_all();
  std::mt19937 random(11);
  for (int k = 0; k < 30; ++k) {
    std::int64_t from = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(events));
    history.go_to(Mark{{from, 0}, 0, Stopped::Enter});
    Stopped kind = history.current().kind;
    if (history.current().at.events != from) {
      history.go_to(Mark{{from, 0}, 0, Stopped::Leave});
      kind = Stopped::Leave;
    }
    ASSERT_EQ(history.current().at.events, from) << what;
    auto after = seen.upper_bound(from);
    bool found = history.next(pattern);
    EXPECT_EQ(found, after != seen.end()) << what << " from " << from;
    if (found && after != seen.end()) {
      EXPECT_EQ(history.current().at.events, *after) << what << " from " << from;
    }
    history.go_to(Mark{{from, 0}, 0, kind});
    auto below = seen.lower_bound(from);
    found = history.previous(pattern);
    EXPECT_EQ(found, below != seen.begin()) << what << " from " << from;
    if (found && below != seen.begin()) {
      EXPECT_EQ(history.current().at.events, *std::prev(below)) << what << " from " << from;
    } else {
      EXPECT_EQ(history.current().at.events, from) << what;
    }
  }
}

// A search within the part recorded so far (what a debugger's continue does
// while the run is still being recorded) finds the first match there, or
// stays where it stood when the first match lies beyond it.
void compare_recorded_searches(const Program& p, const Pattern& pattern,
                               const std::set<std::int64_t>& seen, std::int64_t events,
                               const std::string& what) {
  std::mt19937 random(17);
  // The walk records as far as asked; the fast evaluator's recording goes
  // as far as it can at once, so that it leaves no part unrecorded.
  RunHistory::Options walked = every(53);
  walked.fast = false;
  for (std::int64_t recorded : {std::int64_t{1}, std::int64_t{200}, events / 3, events - 120}) {
    RunHistory history(walked);
    history.open(p.object, p.input);
    history.record(recorded);
    ASSERT_FALSE(history.recorded()) << what;
    const std::int64_t end = history.recorded_events();
    for (int k = 0; k < 12; ++k) {
      std::int64_t from = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(end));
      history.go_to(Mark{{from, 0}, 0, Stopped::Enter});
      if (history.current().at.events != from) history.go_to(Mark{{from, 0}, 0, Stopped::Leave});
      ASSERT_EQ(history.current().at.events, from) << what;
      const Stopped kind = history.current().kind;
      auto after = seen.upper_bound(from);
      const bool within = after != seen.end() && *after <= end;
      ASSERT_EQ(history.next_recorded(pattern), within) << what << " from " << from << " of " << end;
      if (within) {
        EXPECT_EQ(history.current().at.events, *after) << what << " from " << from;
      } else {
        EXPECT_EQ(history.current().at.events, from) << what;
        EXPECT_EQ(history.current().kind, kind) << what;
      }
      EXPECT_EQ(history.recorded_events(), end) << what << ": a search within records nothing";
    }
    // Once the whole run is recorded it is next.
    history.record_all();
    history.go_to(Mark{{1, 0}, 0, Stopped::Enter});
    auto first = seen.upper_bound(1);
    EXPECT_EQ(history.next_recorded(pattern), first != seen.end()) << what;
    if (first != seen.end()) {
      EXPECT_EQ(history.current().at.events, *first) << what;
    }
  }
}

TEST(Searches, CallsNodesAndWrittenWordsWhereTheObserverSawThem) {
  for (const char* name : {"fact", "sort", "queens", "tree"}) {
    ScratchDirectory scratch;
    std::string relative = std::string("examples/") + name + ".vl";
    Program p = compiled(scratch, read_file((fs::path(VARLOK_SOURCE_DIR) / relative).string()),
                         input_for(relative));
    simulator::step_limit = 200000;
    ReferenceRun ref = run_reference(p.object, p.input, {});
    Pattern calls;
    calls.calls = true;
    compare_searches(p, calls, ref.call_events, ref.events, std::string(name) + " calls");
    compare_recorded_searches(p, calls, ref.call_events, ref.events, std::string(name) + " calls");
    // The node evaluated most often, and one evaluated once or a few times.
    std::int64_t busiest = 0, rare = 0;
    for (const auto& [key, at] : ref.node_events) {
      if (key >= simulator::kNodeKeys) continue;
      if (busiest == 0 || at.size() > ref.node_events[busiest].size()) busiest = key;
      if (at.size() <= 3 && rare == 0) rare = key;
    }
    for (std::int64_t key : {busiest, rare}) {
      Pattern nodes;
      nodes.nodes = bits_of(simulator::kNodeKeys, {key});
      compare_searches(p, nodes, ref.node_events[key], ref.events,
                       std::string(name) + " node " + std::to_string(key));
      compare_recorded_searches(p, nodes, ref.node_events[key], ref.events,
                                std::string(name) + " node " + std::to_string(key));
    }
    simulator::step_limit = kStepLimit;
  }
}

// A pattern bounded by frames matches only where at most that many frames
// are built: a step over (nodes) or a step out (calls) of a debugger. The
// intervals between checkpoints are short, so most of them are passed over
// by their fewest frames.
TEST(Searches, BoundedByFramesOnlyWhereTheObserverSawThatFewFrames) {
  for (const char* name : {"fact", "tree"}) {
    ScratchDirectory scratch;
    std::string relative = std::string("examples/") + name + ".vl";
    Program p = compiled(scratch, read_file((fs::path(VARLOK_SOURCE_DIR) / relative).string()),
                         input_for(relative));
    simulator::step_limit = 200000;
    ReferenceRun ref = run_reference(p.object, p.input, {});
    ASSERT_EQ(ref.frames_at.size(), static_cast<std::size_t>(ref.events) + 1) << name;
    auto within = [&](const std::set<std::int64_t>& events, int bound) {
      std::set<std::int64_t> out;
      for (std::int64_t e : events) {
        if (ref.frames_at[static_cast<std::size_t>(e)] <= bound) out.insert(e);
      }
      return out;
    };
    std::int64_t busiest = 0;
    for (const auto& [key, at] : ref.node_events) {
      if (key < simulator::kNodeKeys && (busiest == 0 || at.size() > ref.node_events[busiest].size())) {
        busiest = key;
      }
    }
    for (int bound : {0, 1, 2, 3}) {
      const std::string what = std::string(name) + " within " + std::to_string(bound) + " frames";
      Pattern calls;
      calls.calls = true;
      calls.frames = bound;
      std::set<std::int64_t> seen = within(ref.call_events, bound);
      if (bound == 1) {
        ASSERT_LT(seen.size(), ref.call_events.size()) << what;
      }
      compare_searches(p, calls, seen, ref.events, what + ", calls");
      compare_recorded_searches(p, calls, seen, ref.events, what + ", calls");
      Pattern nodes;
      nodes.nodes = bits_of(simulator::kNodeKeys, {busiest});
      nodes.frames = bound;
      seen = within(ref.node_events[busiest], bound);
      compare_searches(p, nodes, seen, ref.events, what + ", nodes");
      compare_recorded_searches(p, nodes, seen, ref.events, what + ", nodes");
    }
    simulator::step_limit = kStepLimit;
  }
}

TEST(Searches, AWatchedWordStopsAfterEachWriteThatChangedIt) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(let count other)\n"
                       "(def bump (k) () (do (set other k) (set count (+ count (+ k 1)))))\n"
                       "(def main () (i) (do (set i 0) (while (< i 300) (do (bump i) (set i (+ i 1))))))\n",
                       "");
  // `count` ends as 1 + 2 + ... + 300; no other word holds that.
  RunHistory probe;
  probe.open(p.object, p.input);
  probe.go_to(Mark{{0, 0}, 0, Stopped::End});
  std::int64_t count = -1;
  for (std::int64_t i = 2; i < kStackBase; ++i) {
    if (simulator::Memory[i] == 45150) count = i;
  }
  ASSERT_GT(count, 0);
  ReferenceRun ref = run_reference(p.object, p.input, {}, count);
  ASSERT_EQ(ref.watched_writes.size(), 300u);
  Pattern watch;
  watch.writes = bits_of(kMemoryWords, {count});
  RunHistory history(every(53));
  history.open(p.object, p.input);
  std::set<std::int64_t> writes(ref.watched_writes.begin(), ref.watched_writes.end());
  std::mt19937 random(5);
  for (int k = 0; k < 40; ++k) {
    std::int64_t from = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(ref.events));
    history.go_to(Mark{{from, 0}, 0, Stopped::Enter});
    Stopped kind = Stopped::Enter;
    if (history.current().at.events != from) {
      history.go_to(Mark{{from, 0}, 0, Stopped::Leave});
      kind = Stopped::Leave;
    }
    // A store after the event `from` comes after the point at that event.
    auto after = writes.lower_bound(from);
    ASSERT_EQ(history.next(watch), after != writes.end());
    if (after != writes.end()) {
      EXPECT_EQ(history.current().kind, Stopped::Store);
      EXPECT_EQ(history.current().at.events, *after) << "from " << from;
      EXPECT_EQ(history.walk().last_store(), count);
    }
    history.go_to(Mark{{from, 0}, 0, kind});
    ASSERT_EQ(history.previous(watch), after != writes.begin());
    if (after != writes.begin()) {
      EXPECT_EQ(history.current().at.events, *std::prev(after)) << "from " << from;
      EXPECT_EQ(history.walk().last_store(), count);
    }
  }
}

// --- Counts --------------------------------------------------------------------

TEST(Counts, EveryNodeAsOftenAsTheObserverSawIt) {
  for (const char* name : {"fact", "sort", "tree"}) {
    ScratchDirectory scratch;
    std::string relative = std::string("examples/") + name + ".vl";
    Program p = compiled(scratch, read_file((fs::path(VARLOK_SOURCE_DIR) / relative).string()),
                         input_for(relative));
    ReferenceRun ref = run_reference(p.object, p.input, {});
    RunHistory history(every(301));
    history.open(p.object, p.input);
    // Moves while recording must not count twice.
    history.record(1000);
    history.go_to_enter(50);
    history.record_all();
    history.go_to_enter(20);
    const auto& counts = history.counts();
    std::map<std::int64_t, std::uint32_t> seen;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      if (counts[k] != 0) seen[static_cast<std::int64_t>(k)] = counts[k];
    }
    std::map<std::int64_t, std::uint32_t> expected;
    for (const auto& [key, at] : ref.node_events) {
      std::int64_t slot = key >= 0 && key < simulator::kNodeKeys ? key : simulator::kNodeKeys;
      expected[slot] += static_cast<std::uint32_t>(at.size());
    }
    EXPECT_EQ(seen, expected) << name;
  }
}

// --- The budget ------------------------------------------------------------------

TEST(Budget, CheckpointsThatOutgrowItAreTakenFurtherApart) {
  // Every pass of the loop writes a new part of a large block, so every
  // interval dirties pages of its own.
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(let j)\n(def main () (b i) (do (set b (new 90000)) (set i 0)\n"
                       "  (while (< i 4) (do (set j 0) (while (< j 90000) (do (setv b j (+ i j)) (set j (+ j 1)))) (set i (+ i 1))))))\n",
                       "");
  RunHistory::Options tight = every(1000);
  tight.budget = std::size_t{2} << 20;
  RunHistory history(tight);
  history.open(p.object, p.input);
  history.record_all();
  EXPECT_LE(history.bytes(), tight.budget);
  EXPECT_GT(history.interval(), 1000);
  compare_visits(p, tight, 9, 30, "tight budget");
}

}  // namespace
}  // namespace varlok::differential
