// bench_provenance: the time to follow a value to where it came from
// (simulator/provenance.h) on a recorded run, natively, at about 10^3, 10^6
// and 10^8 evaluations of one loop (not a test):
//
//   build/bench/bench/bench_provenance [--runs N] [--only 1000,1000000]
//
// For each size it compiles the loop, records the whole run, then takes the
// median of N runs (default 5) of, from the last evaluation:
//   last_write  the last write of the loop's sum s (its value read from s and i)
//   source      from there, the write of i that value was read from
//   never       the last write of a word the run never writes (a search of the whole run)
// and from the middle evaluation:
//   next_read   the next read of s
//   next_write  the next write of i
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
#include "simulator/provenance.h"
#include "simulator/run_history.h"

namespace {

using Clock = std::chrono::steady_clock;
using varlok::simulator::RunHistory;
using varlok::simulator::WriteOrigin;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// 14 evaluations a round and 12 besides; s is main's second slot, i its first.
std::string loop_source(std::int64_t rounds) {
  return "(def main () (i s)\n"
         "  (do (set i 0)\n"
         "      (set s 0)\n"
         "      (while (< i " + std::to_string(rounds) + ")\n"
         "        (do (set s (& (+ s i) 16777215))\n"
         "            (set i (+ i 1))))\n"
         "      (sys 1 s)))\n";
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
  char dir[] = "/tmp/varlok-bench-provenance-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string object = std::string(dir) + "/a.obj";
  const std::string input = std::string(dir) + "/input";
  std::fclose(std::fopen(input.c_str(), "wb"));

  std::printf("%12s %10s %13s %9s %8s %12s %13s\n", "evaluations", "record_ms", "last_write_ms", "source_ms",
              "never_ms", "next_read_ms", "next_write_ms");
  for (std::int64_t size : sizes) {
    varlok::compiler::CompiledSource compiled;
    const std::string source = loop_source(std::max<std::int64_t>(1, (size - 12) / 14));
    varlok::run_with_stack(varlok::kEvalStackBytes,
                           [&] { varlok::compiler::compile_source(source, object.c_str(), compiled); });
    if (compiled.status != 0) return 1;
    RunHistory history;
    Clock::time_point t = Clock::now();
    history.open(object, input);
    history.record_all();
    const double record_ms = ms_since(t);
    const std::int64_t enters = history.recorded_enters();
    history.go_to_enter(enters);
    const std::int64_t s = std::int64_t{varlok::simulator::FP} - 1, i = s - 1;
    std::vector<double> last, from, never, read, write;
    for (int r = 0; r < runs; ++r) {
      WriteOrigin o, p;
      history.go_to_enter(enters);
      t = Clock::now();
      if (!varlok::simulator::go_to_last_write(history, s, o) || o.sources.size() != 2) return 1;
      last.push_back(ms_since(t));
      t = Clock::now();
      history.go_to(o.sources[1].read);
      if (o.sources[1].word != i || !varlok::simulator::go_to_last_write(history, i, p)) return 1;
      from.push_back(ms_since(t));
      history.go_to_enter(enters);
      t = Clock::now();
      if (varlok::simulator::go_to_last_write(history, 50000, p)) return 1;
      never.push_back(ms_since(t));
      history.go_to_enter(enters / 2);
      t = Clock::now();
      if (!varlok::simulator::go_to_next_read(history, s)) return 1;
      read.push_back(ms_since(t));
      history.go_to_enter(enters / 2);
      t = Clock::now();
      if (!varlok::simulator::go_to_next_write(history, i)) return 1;
      write.push_back(ms_since(t));
    }
    std::printf("%12lld %10.2f %13.2f %9.2f %8.2f %12.2f %13.2f\n", static_cast<long long>(enters), record_ms,
                median(last), median(from), median(never), median(read), median(write));
  }
  return 0;
}
