// Runs one object file through the reference walk and the fast evaluator,
// in-process, and reports what each run left behind.
#pragma once

#include <cstdint>
#include <string>

#include "common/big_stack.h"

namespace varlok::differential {

struct RunResult {
  std::string output;      // everything the simulator printed
  int status = -1;         // run_simulator's exit status
  std::int64_t steps = 0;  // step_counter at the end
  std::uint64_t memory_hash = 0;
  std::int32_t sp = 0;
  std::int32_t fp = 0;
  std::int32_t heap_top = 0;
};

// One run of the simulator on the object file at `object_path`, with
// `input` as standard input and the given step limit, on a host stack of
// `stack_bytes`.
RunResult run_object(const std::string& object_path, const std::string& input, bool fast,
                     std::int64_t step_limit, std::size_t stack_bytes = kEvalStackBytes);

// Compiles `source` in-process into the object file at `object_path`;
// returns the compiler's exit status.
int compile_source(const std::string& source, const std::string& object_path);

// Compares two runs field by field; empty when they agree, else a line per
// difference.
std::string differences(const RunResult& reference, const RunResult& fast);

}  // namespace varlok::differential
