// Google Benchmark of the loader on the largest object file a compile can
// give: 49997 pairs (indexes 2 to 99994), then a data area of 0 or 10000
// words (the benchmark's argument) and a symbol section.
//
// The pairs look like compiled code: functions of about forty pairs, each a
// mix of instruction heads (literals with numbers of up to six digits, local
// reads, calls, operators, global accesses that relocation moves) and nested
// lists, closed by a body pair and a definition pair whose header relocation
// rewrites. The file is written once, in the format the compiler writes;
// each iteration is one load_object_file of it, reading and relocation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/bounds.h"
#include "bench/lcg.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"
#include "common/opcodes.h"
#include "common/output.h"

namespace {

constexpr varlok::Word kEntry = varlok::kLastPairLimit;  // the last pair is main's definition

void pair_line(std::string& out, int index, int flag, int opcode, int operand, int tail) {
  char line[64];
  std::snprintf(line, sizeof line, "%d %d %d %d %d\n", index, flag, opcode, operand, tail);
  out += line;
}

std::string make_object_file(int data_count) {
  using namespace varlok;
  Lcg rng(2024);
  std::string out = std::to_string(kEntry) + " " + std::to_string(kLastPairLimit) + "\n";
  int last_definition = 0;
  int function_start = kFirstPair;
  for (int p = kFirstPair; p <= kLastPairLimit; p += 2) {
    // The last two pairs of every function: its body pair, then its
    // definition pair with the header (arguments in bits 8 and up, slots in
    // bits 0 to 7).
    bool body_pair = p == kLastPairLimit - 2 || (p < kLastPairLimit - 2 && (p / 2) % 40 == 38);
    bool definition_pair = p == kLastPairLimit || (p < kLastPairLimit && (p / 2) % 40 == 39);
    if (body_pair) {
      pair_line(out, p, 0, 0, p - 2, 0);
    } else if (definition_pair) {
      int args = static_cast<int>(rng.next(4));
      int slots = args + static_cast<int>(rng.next(4));
      pair_line(out, p, 1, OpFun, (args << 8) | slots, p - 2);
      last_definition = p;
      function_start = p + 2;
    } else {
      // A tail links to the pair just before (the rest of a list) or ends
      // the list; a nested list in head position points a little further
      // back, inside the same function.
      int tail = p > function_start && rng.next(3) != 0 ? p - 2 : 0;
      std::uint32_t kind = rng.next(10);
      if (kind < 2 && p - 4 >= function_start) {
        pair_line(out, p, 0, 0, p - 4, tail);
      } else if (kind < 4) {
        pair_line(out, p, 1, OpLit, static_cast<int>(rng.next(1000000)), tail);
      } else if (kind < 6) {
        pair_line(out, p, 1, OpGet, 1 + static_cast<int>(rng.next(4)), tail);
      } else if (kind < 7) {
        pair_line(out, p, 1, OpCall, last_definition, tail);
      } else if (kind < 8 && data_count > 0) {
        pair_line(out, p, 1, OpLdy,
                  static_cast<int>(rng.next(static_cast<std::uint32_t>(data_count))), tail);
      } else {
        static const int kOperators[] = {OpAdd, OpSub, OpLt, OpIf, OpDo, OpWhile};
        pair_line(out, p, 1, kOperators[rng.next(6)], 0, tail);
      }
    }
  }
  // The data area as the compiler writes it: word 0 alone on the first line,
  // then five words a line, each word followed by a blank.
  out += std::to_string(data_count) + "\n";
  for (int k = 0; k < data_count; ++k) {
    out += std::to_string(k % 7 == 0 ? 0 : 32 + static_cast<int>(rng.next(95))) + " ";
    if (k % 5 == 0) out += "\n";
  }
  out += "\n1\n18 main 3 " + std::to_string(kEntry) + " 0 0\n";
  return out;
}

void BM_LoadLargeObjectFile(benchmark::State& state) {
  const int data_count = static_cast<int>(state.range(0));
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varlok-bench-loader." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "large.obj").string();
  const std::string text = make_object_file(data_count);
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string messages;
  varlok::capture_output(&messages);
  varlok::simulator::reset_simulator();
  varlok::Word entry = 0;
  bool refused = false;
  try {
    for (auto _ : state) {
      // The load writes Memory, so it cannot be optimized away; the entry is
      // checked after the loop. (DoNotOptimize on it is miscompiled by GCC
      // in unoptimized builds of this Google Benchmark version.)
      entry = varlok::simulator::load_object_file(path.c_str());
    }
  } catch (const varlok::ProgramExit&) {
    refused = true;
  }
  varlok::flush_output();
  varlok::capture_output(nullptr);
  std::filesystem::remove_all(dir);
  const varlok::Word expected_heap_top = varlok::kLastPairLimit + 2 + data_count;
  if (refused) {
    state.SkipWithError(("the loader refused the file: " + messages).c_str());
  } else if (entry != kEntry || varlok::simulator::heap_top != expected_heap_top) {
    state.SkipWithError("the loaded file has the wrong entry or heap top");
  } else {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["pairs"] = (varlok::kLastPairLimit - varlok::kFirstPair) / 2 + 1;
    state.counters["file_bytes"] = static_cast<double>(text.size());
  }
}
BENCHMARK(BM_LoadLargeObjectFile)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
