// The fast evaluator's recording instance against the explicit walk: at
// every capture point of a run (every store and return near its start, then
// a spread over the rest), what the capture makes of the fast evaluator's
// state must be the walk's state at the same event: the records in
// progress, positions, frames, the value handed on, the machine (Memory,
// SP, FP, heap top, step count, depth) and the output. Every Memory word
// that changed since the last capture must lie in a page marked written.
//
// Programs: every program of the tree, generated source programs (some that
// write into their own code), generated code trees, the deepest legal ones
// and loops that write into their own code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/big_stack.h"
#include "common/bounds.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "simulator/explicit_walk.h"
#include "simulator/fast_capture.h"
#include "simulator/fast_recording.h"
#include "simulator/loader.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"
#include "tests/differential/dual_run.h"
#include "tests/differential/program_generator.h"
#include "tests/differential/stepping_program.h"
#include "tests/differential/tree_programs.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

namespace fs = std::filesystem;
using simulator::Evaluation;
using simulator::ExplicitWalk;
using simulator::FastPoint;
using simulator::FastRecorder;
using simulator::WalkRegisters;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

std::uint64_t records_hash(const std::vector<Evaluation>& stack) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::int64_t v) {
    h ^= static_cast<std::uint64_t>(v);
    h *= 1099511628211ull;
  };
  for (const Evaluation& e : stack) {
    mix(e.x), mix(e.place), mix(e.args), mix(e.cursor), mix(e.operand), mix(e.opcode), mix(e.phase);
    mix(simulator::value_is_read(e) ? e.value : 0);
  }
  return h;
}

std::uint64_t memory_hash() {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int64_t w = 0; w < kMemoryWords; ++w) {
    h ^= static_cast<std::uint32_t>(simulator::Memory[w]);
    h *= 1099511628211ull;
  }
  return h;
}

// The machine and the capture at one point.
struct Captured {
  std::size_t depth;
  std::uint64_t records;       // what the walk reads again of the records
  std::vector<Evaluation> stack;  // the records themselves, when few
  WalkRegisters regs;
  std::uint64_t memory;
  Word sp, fp, heap_top;
  std::int64_t steps;
  std::string output;  // all of it so far
};

// Loads the program as the history does; returns its entry, or 0 when the
// loader refused it.
Word load(const Program& p, std::FILE* input) {
  simulator::reset_simulator();
  source_input = input;
  std::string printed;
  capture_output(&printed);
  Word entry = 0;
  try {
    entry = simulator::load_object_file(p.object.c_str());
    simulator::token_area = simulator::alloc_memory(kTokenAreaWords);
    if (simulator::token_area % 2 != 0) simulator::alloc_memory(1);
  } catch (const ProgramExit&) {
    entry = 0;
  }
  flush_output();
  capture_output(nullptr);
  return printed.empty() ? entry : 0;
}

struct Recording {
  FastRecorder recorder;
  std::vector<std::uint8_t> dirty = std::vector<std::uint8_t>(ExplicitWalk::kPages);
  std::vector<Word> before;  // Memory at the last capture
  std::vector<Captured> points;
  std::string output;
  std::int64_t spread = 1;
  std::string missed;  // the first changed word of a page not marked
};

std::int64_t on_capture(void* host, const FastPoint& point) {
  Recording& r = *static_cast<Recording*>(host);
  Captured c;
  simulator::capture_stack(point, c.stack);
  c.regs = simulator::capture_registers(point, c.stack, r.recorder.stores);
  c.depth = c.stack.size();
  c.records = records_hash(c.stack);
  if (c.depth > 2000) c.stack.clear();
  c.memory = memory_hash();
  c.sp = simulator::SP;
  c.fp = simulator::FP;
  c.heap_top = simulator::heap_top;
  c.steps = simulator::step_counter;
  flush_output();
  c.output = r.output;
  for (std::int64_t w = 0; w < kMemoryWords && r.missed.empty(); ++w) {
    if (simulator::Memory[w] != r.before[static_cast<std::size_t>(w)] &&
        r.dirty[static_cast<std::size_t>(w >> ExplicitWalk::kPageShift)] == 0) {
      r.missed = "word " + std::to_string(w) + " changed at step " + std::to_string(c.steps) +
                 " in a page not marked";
    }
  }
  std::fill(r.dirty.begin(), r.dirty.end(), 0);
  r.before.assign(simulator::Memory, simulator::Memory + kMemoryWords);
  if (c.depth > 0) r.points.push_back(std::move(c));
  // Every point near the start, then a spread.
  return simulator::step_counter + (r.points.size() < 150 ? 0 : r.spread);
}

// Walks the loaded program from its start to each point in turn and
// compares.
void walk_to_each(const std::vector<Captured>& points, Word entry, const std::string& what) {
  ExplicitWalk walk;
  std::string output;
  walk.copy_output_to(&output);
  walk.start(entry);
  for (const Captured& c : points) {
    simulator::StopWhen until;
    until.event = c.regs.at.events;
    walk.run(until);
    const WalkRegisters& w = walk.registers();
    const std::string at = what + " at step " + std::to_string(c.steps);
    ASSERT_EQ(w.at.events, c.regs.at.events) << at;
    ASSERT_FALSE(walk.ended()) << at;
    EXPECT_EQ(w.at.stores, c.regs.at.stores) << at;
    EXPECT_EQ(w.enters, c.regs.enters) << at;
    EXPECT_EQ(w.frames, c.regs.frames) << at;
    EXPECT_EQ(w.value, c.regs.value) << at;
    EXPECT_EQ(w.recent_count, c.regs.recent_count) << at;
    EXPECT_EQ(w.recent_slot, c.regs.recent_slot) << at;
    EXPECT_EQ(simulator::step_counter, c.steps) << at;
    EXPECT_EQ(simulator::eval_depth, static_cast<int>(c.depth)) << at;
    EXPECT_EQ(simulator::SP, c.sp) << at;
    EXPECT_EQ(simulator::FP, c.fp) << at;
    EXPECT_EQ(simulator::heap_top, c.heap_top) << at;
    EXPECT_EQ(memory_hash(), c.memory) << at;
    EXPECT_EQ(output, c.output) << at;
    const std::vector<Evaluation>& stack = walk.stack();
    ASSERT_EQ(stack.size(), c.depth) << at;
    for (std::size_t k = 0; k < c.stack.size(); ++k) {
      const Evaluation& a = stack[k];
      const Evaluation& b = c.stack[k];
      ASSERT_TRUE(simulator::same_record(a, b))
          << at << " record " << k << " of " << stack.size() << ": walk x " << a.x << " place "
          << a.place << " cursor " << a.cursor << " value " << a.value << " op " << int(a.opcode)
          << " phase " << int(a.phase) << "; captured x " << b.x << " place " << b.place
          << " cursor " << b.cursor << " value " << b.value << " op " << int(b.opcode) << " phase "
          << int(b.phase);
    }
    ASSERT_EQ(records_hash(stack), c.records) << at;
    if (testing::Test::HasFatalFailure()) break;
  }
}

// Records the program on the fast evaluator, then walks it and compares at
// each point captured; returns the number of points.
std::size_t compare_captures(const Program& p, const std::string& what, int spread_points = 300) {
  const RunResult plain = run_object(p.object, read_file(p.input), true, simulator::step_limit);
  Recording r;
  r.spread = std::max<std::int64_t>(1, plain.steps / spread_points);
  std::FILE* input = std::fopen(p.input.c_str(), "rb");
  if (input == nullptr) {
    ADD_FAILURE() << what << ": no input";
    return 0;
  }
  const Word entry = load(p, input);
  if (entry == 0) {
    std::fclose(input);
    return 0;
  }
  r.before.assign(simulator::Memory, simulator::Memory + kMemoryWords);
  r.recorder.dirty = r.dirty.data();
  r.recorder.capture_at = 1;
  r.recorder.capture = &on_capture;
  r.recorder.host = &r;
  capture_output(&r.output);
  bool stopped = false;
  try {
    simulator::record_fast(entry, r.recorder);
  } catch (const simulator::FastRecordingStopped&) {
    stopped = true;
  } catch (const ProgramExit&) {
    stopped = true;
  }
  flush_output();
  capture_output(nullptr);
  EXPECT_TRUE(stopped) << what;
  EXPECT_EQ(r.missed, "") << what;

  // The walk from the start, stopping at each point's event.
  std::fseek(input, 0, SEEK_SET);
  const Word again = load(p, input);
  EXPECT_EQ(again, entry) << what;
  walk_to_each(r.points, entry, what);
  std::fclose(input);
  return r.points.size();
}

class CaptureProgram : public testing::TestWithParam<std::string> {};

TEST_P(CaptureProgram, EveryPointIsTheWalks) {
  ScratchDirectory scratch;
  std::string source = read_file((fs::path(VARLOK_SOURCE_DIR) / GetParam()).string());
  Program p{scratch.file("program.obj"), scratch.file("program.stdin")};
  if (compile_source(source, p.object) != 0) GTEST_SKIP() << "does not compile";
  write_file(p.input, input_for(GetParam()));
  simulator::step_limit = 300000;
  compare_captures(p, GetParam());
  simulator::step_limit = kStepLimit;
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureProgram,
                         testing::ValuesIn(sources_under({"tests", "examples"})), test_name);

TEST(CaptureGenerated, SourcePrograms) {
  ScratchDirectory scratch;
  simulator::step_limit = 20000;
  std::size_t points = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::string source = generate_source(seed, seed % 3 == 0);
    Program p = compiled(scratch, source, kDefaultInput);
    points += compare_captures(p, "seed " + std::to_string(seed) + ":\n" + source, 100);
    if (HasFatalFailure()) break;
  }
  simulator::step_limit = kStepLimit;
  EXPECT_GT(points, 500u);
}

TEST(CaptureGenerated, CodeTrees) {
  ScratchDirectory scratch;
  Program p{scratch.file("tree.obj"), scratch.file("tree.stdin")};
  write_file(p.input, kDefaultInput);
  simulator::step_limit = 3000;
  std::size_t points = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    std::string text = generate_object(seed);
    write_file(p.object, text);
    points += compare_captures(p, "seed " + std::to_string(seed) + ":\n" + text);
    if (HasFatalFailure()) break;
  }
  simulator::step_limit = kStepLimit;
  EXPECT_GT(points, 20u);
}

std::string repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The deepest legal programs, the depth limit, and loops that write into
// their own code (a literal of the loop, through a block at address 0):
// each must be captured at least `least` times before the recording stops.
TEST(CaptureTable, DeepestAndSelfWriting) {
  auto one = [](int depth) {
    return "(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f " +
           std::to_string(depth - 1) + ")))\n";
  };
  auto none = [](int depth) {
    return "(let n)\n(def f () () (if (= n 0) 0 (do (set n (- n 1)) (+ 1 (f)))))\n"
           "(def main () () (do (set n " +
           std::to_string(depth - 1) + ") (sys 1 (f))))\n";
  };
  auto wide = [](int depth) {
    std::string call = "(f (- n 1))";
    for (int k = 0; k < 60; ++k) call = "(+ 1 " + call + ")";
    return "(def f (n) () (if (= n 0) 0 " + call + "))\n(def main () () (sys 1 (f " +
           std::to_string(depth) + ")))\n";
  };
  // Writes into a block for a hundred rounds, then into the code from
  // word 2 up (a call's arguments, a loop's own code), printing as it goes.
  std::string self =
      "(def main () (i b)\n"
      "  (do (set b (new 100))\n"
      "      (while (< i 400) (do (sys 1 i) (sys 2 32)\n"
      "        (if (< i 100) (setv b i i) (setv 0 (- i 98) (& i 3)))\n"
      "        (set i (+ i 1))))\n"
      "      (sys 1 i)))\n";
  std::string in_call =
      "(def g (a b) () (do (if (< a 100) 0 (setv 0 b a)) (+ a b)))\n"
      "(def main () (i s)\n"
      "  (do (while (< i 300) (do (set s (+ s (g i (- i 98)))) (set i (+ i 1))))\n"
      "      (sys 1 s)))\n";
  struct Case {
    const char* name;
    std::string source;
    std::size_t least;
  };
  const Case cases[] = {{"OneParameter4999", one(4999), 150},
                        {"OneParameter5000", one(5000), 0},
                        {"NoParameter9998", none(9998), 150},
                        {"Nest16657", "(def main () () (sys 1 " + repeat("(-", 16657) + " 1" +
                                          repeat(")", 16657) + "))", 0},
                        {"Wide3969", wide(3969), 0},
                        {"SelfWritingLoop", self, 150},
                        {"SelfWritingCall", in_call, 150}};
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    Program p = compiled(scratch, c.source, "");
    std::size_t points = compare_captures(p, c.name, 60);
    EXPECT_GE(points, c.least) << c.name;
  }
}

}  // namespace
}  // namespace varlok::differential
