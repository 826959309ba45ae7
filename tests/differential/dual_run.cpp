// In-process runs of the compiler and of both evaluators, each on the big
// evaluation stack, with standard input from a string and standard output
// captured.
#include "tests/differential/dual_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/big_stack.h"
#include "common/bounds.h"
#include "compiler/driver.h"
#include "simulator/fast_evaluator.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"
#include "common/output.h"
#include "common/tokenizer.h"

namespace varlok::differential {

namespace {

// Folds the words in index order into one value. The multiplication after each xor makes position
// count, so the same words in another order generally give another hash.
std::uint64_t hash_memory() {
  std::uint64_t h = 1469598103934665603ull;
  for (Word w : simulator::Memory) {
    // The cast zero-extends, so a negative word such as -1 enters as 0xFFFFFFFF and leaves the
    // upper half of h to the multiplications.
    h ^= static_cast<std::uint32_t>(w);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

RunResult run_object(const std::string& object_path, const std::string& input, bool fast,
                     std::int64_t step_limit, std::size_t stack_bytes) {
  RunResult result;
  run_with_stack(stack_bytes, [&] {
    // The evaluator reads its limit and kind from globals, so both must be set before the run
    // starts.
    simulator::step_limit = step_limit;
    simulator::selected_evaluator =
        fast ? simulator::EvaluatorKind::Fast : simulator::EvaluatorKind::Reference;
    result.status = simulator::run_object_file(object_path.c_str(), input, &result.output);
    // Counter, Memory and registers are globals too; they are copied here, before another run can
    // overwrite them.
    result.steps = simulator::step_counter;
    result.memory_hash = hash_memory();
    result.sp = simulator::SP;
    result.fp = simulator::FP;
    result.heap_top = simulator::heap_top;
    // Puts back fixed defaults, not the values found on entry: a caller's own setting of either
    // global does not survive this call.
    simulator::step_limit = kStepLimit;
    simulator::selected_evaluator = simulator::EvaluatorKind::Fast;
  });
  return result;
}

int compile_source(const std::string& source, const std::string& object_path) {
  compiler::CompiledSource compiled;
  run_with_stack(kEvalStackBytes,
                 [&] { compiler::compile_source(source, object_path.c_str(), compiled); });
  return compiled.status;
}

std::string differences(const RunResult& reference, const RunResult& fast) {
  std::ostringstream out;
  if (reference.output != fast.output) {
    std::size_t at = 0;
    // Stops at the first unequal byte or at the shorter output's end. For "42" against "42\n" it
    // ends at 2, where substr still accepts the position and gives an empty excerpt for the
    // reference.
    while (at < reference.output.size() && at < fast.output.size() &&
           reference.output[at] == fast.output[at]) {
      ++at;
    }
    out << "output differs from byte " << at << ": reference \"" << reference.output.substr(at, 60)
        << "\" fast \"" << fast.output.substr(at, 60) << "\"\n";
  }
  if (reference.status != fast.status) {
    out << "status " << reference.status << " against " << fast.status << "\n";
  }
  if (reference.steps != fast.steps) {
    out << "steps " << reference.steps << " against " << fast.steps << "\n";
  }
  // Only hashes are kept, so the differing word cannot be named.
  if (reference.memory_hash != fast.memory_hash) out << "Memory differs\n";
  if (reference.sp != fast.sp) out << "SP " << reference.sp << " against " << fast.sp << "\n";
  if (reference.fp != fast.fp) out << "FP " << reference.fp << " against " << fast.fp << "\n";
  if (reference.heap_top != fast.heap_top) {
    out << "heap_top " << reference.heap_top << " against " << fast.heap_top << "\n";
  }
  return out.str();
}

}  // namespace varlok::differential
