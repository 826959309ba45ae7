// bench_recording: the time to record a run for stepping (simulator/
// run_history.h) against a plain run of the same program, natively, at about
// 10^3, 10^6 and 10^8 evaluations of one loop (not a test):
//
//   build/bench/bench/bench_recording [--runs N] [--only 1000,1000000]
//
// For each size it compiles a loop in-process, then takes the median of N
// runs (default 5) of
//   run      a plain run, as `varlok a.obj` makes it (the fast evaluator)
//   walk     the same run on the reference walk (`varlok_steps --reference`)
//   record   RunHistory::open and record_all with the default options (on
//            the fast evaluator's recording instance as far as it goes)
//   bare     the same without the evaluations per node (count_nodes off)
//   walked   the same recorded by the walk alone (fast off)
//   heat     after recording, the evaluations per node (counts(), which
//            walks the run once more when the fast evaluator recorded it)
//   go_to    after recording, a move to the middle evaluation and one to
//            the last, each on its own
// and prints the evaluations, the medians in milliseconds, record/run, and
// the checkpoints the recording keeps (their number, interval and bytes).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/big_stack.h"
#include "compiler/driver.h"
#include "simulator/machine.h"
#include "simulator/run_history.h"
#include "simulator/simulator_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using varlok::simulator::RunHistory;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// A loop of `iterations` rounds of a few operators and stores.
std::string loop_source(std::int64_t iterations) {
  return "(def main () (i s)\n"
         "  (do (set i 0)\n"
         "      (set s 0)\n"
         "      (while (< i " + std::to_string(iterations) + ")\n"
         "        (do (set s (& (+ s i) 16777215))\n"
         "            (set i (+ i 1))))\n"
         "      (sys 1 s)))\n";
}

bool compile(const std::string& source, const std::string& object) {
  varlok::compiler::CompiledSource compiled;
  varlok::run_with_stack(varlok::kEvalStackBytes,
                         [&] { varlok::compiler::compile_source(source, object.c_str(), compiled); });
  return compiled.status == 0;
}

// The evaluations of a plain run of the object file.
std::int64_t steps_of(const std::string& object, const std::string& input) {
  std::string out;
  varlok::simulator::run_object_file(object.c_str(), input, &out);
  return varlok::simulator::step_counter;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::int64_t> sizes = {1000, 1000000, 100000000};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      sizes.clear();
      for (char* p = argv[++i]; *p != 0;) {
        sizes.push_back(std::strtoll(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--only SIZE,SIZE...]\n", argv[0]);
      return 2;
    }
  }
  char dir[] = "/tmp/varlok-bench-recording-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string object = std::string(dir) + "/a.obj";
  const std::string input_path = std::string(dir) + "/input";
  std::fclose(std::fopen(input_path.c_str(), "wb"));
  const std::string input;

  // Evaluations per round and outside the loop, from two small loops.
  if (!compile(loop_source(1000), object)) return 1;
  std::int64_t a = steps_of(object, input);
  if (!compile(loop_source(2000), object)) return 1;
  std::int64_t per = (steps_of(object, input) - a) / 1000;
  std::int64_t base = a - 1000 * per;

  std::printf("%12s %9s %9s %10s %9s %10s %8s %9s %8s %8s %6s %9s %9s\n", "evaluations", "run_ms",
              "walk_ms", "record_ms", "bare_ms", "walked_ms", "rec/run", "heat_ms", "mid_ms",
              "last_ms", "ckpts", "interval", "ckpt_KiB");
  for (std::int64_t size : sizes) {
    // The largest loop within the size and the step limit.
    std::int64_t limit = std::min<std::int64_t>(size, varlok::simulator::step_limit);
    if (!compile(loop_source(std::max<std::int64_t>(0, (limit - base) / per)), object)) return 1;
    std::int64_t evaluations = steps_of(object, input);
    std::vector<double> run, walk, record, bare, walked, heat, mid, last;
    std::size_t bytes = 0, checkpoints = 0;
    std::int64_t interval = 0;
    for (int r = 0; r < runs; ++r) {
      std::string out;
      Clock::time_point t = Clock::now();
      varlok::simulator::run_object_file(object.c_str(), input, &out);
      run.push_back(ms_since(t));
      out.clear();
      varlok::simulator::selected_evaluator = varlok::simulator::EvaluatorKind::Reference;
      t = Clock::now();
      varlok::simulator::run_object_file(object.c_str(), input, &out);
      walk.push_back(ms_since(t));
      varlok::simulator::selected_evaluator = varlok::simulator::EvaluatorKind::Fast;

      RunHistory history;
      t = Clock::now();
      history.open(object, input_path);
      history.record_all();
      record.push_back(ms_since(t));
      bytes = history.bytes();
      checkpoints = history.checkpoints();
      interval = history.interval();
      std::int64_t enters = history.recorded_enters();
      t = Clock::now();
      if (history.counts().empty()) return 1;
      heat.push_back(ms_since(t));
      t = Clock::now();
      history.go_to_enter(enters / 2);
      mid.push_back(ms_since(t));
      t = Clock::now();
      history.go_to_enter(enters);
      last.push_back(ms_since(t));

      RunHistory::Options options;
      options.count_nodes = false;
      RunHistory plain(options);
      t = Clock::now();
      plain.open(object, input_path);
      plain.record_all();
      bare.push_back(ms_since(t));

      options.fast = false;
      RunHistory by_walk(options);
      t = Clock::now();
      by_walk.open(object, input_path);
      by_walk.record_all();
      walked.push_back(ms_since(t));
    }
    double run_ms = median(run), record_ms = median(record);
    std::printf("%12lld %9.2f %9.2f %10.2f %9.2f %10.2f %8.2f %9.2f %8.2f %8.2f %6zu %9lld %9.1f\n",
                static_cast<long long>(evaluations), run_ms, median(walk), record_ms, median(bare),
                median(walked), record_ms / run_ms, median(heat), median(mid), median(last),
                checkpoints, static_cast<long long>(interval), static_cast<double>(bytes) / 1024.0);
    std::fflush(stdout);
  }
  std::remove(object.c_str());
  std::remove(input_path.c_str());
  rmdir(dir);
  return 0;
}
