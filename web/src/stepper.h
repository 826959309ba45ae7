// Stepping through an evaluation: replays a program on the reference walk
// with an evaluation observer and describes the machine where it stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varlok::web {

enum class StepMode : int {
  ToEvaluation = 0,    // stop when evaluation number `target` begins
  ToCallOrReturn = 1,  // stop at the first call, function entry or return after event `after`
  ToBreakpoint = 2,    // stop at the first evaluation of a breakpoint's node after event `after`
  ToEnd = 3,           // run to the end, counting the evaluations of every node
};

struct StepRequest {
  StepMode mode = StepMode::ToEvaluation;
  std::int64_t target = 0;
  std::int64_t after = 0;
  // Node keys: 2 * i for the pair at i, 2 * i + 1 for the head word of pair i.
  std::vector<std::int64_t> breakpoints;
};

// Runs the object file with the input file as standard input up to the
// request's stop and appends the description of that point to `out` (JSON:
// kind "enter", "return", "end" or "error"; the evaluations in progress, the
// frames, the stack, the output so far, recent values and, for ToEnd, the
// count of evaluations per node). Returns the run's exit status so far.
int step_program(const char* object_path, const char* input_path, const StepRequest& request,
                 std::string& out);

}  // namespace varlok::web
