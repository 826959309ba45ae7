// Fuzz target: the fast evaluator against the plain recursive walk.
//
// Inputs are those of fuzz_simulator (a program, an object file or source,
// and optionally "#input" and standard input). Each program runs twice,
// in-process: once with the fast evaluator, once with the reference walk.
// Both runs must give the same output, the same exit status and the same
// step count; after a normal end also the same Memory, stack and frame
// pointers and heap top. Either run must also end the way fuzz_simulator
// demands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/bounds.h"
#include "simulator/fast_evaluator.h"
#include "simulator/simulator_driver.h"
#include "fuzz/fuzz_support.h"
#include "simulator/machine.h"

namespace {

struct MachineEnd {
  varlok::fuzz::SimulatorRun run;
  std::int64_t steps = 0;
  varlok::Word sp = 0;
  varlok::Word fp = 0;
  varlok::Word heap_top = 0;
};

MachineEnd run_with(varlok::simulator::EvaluatorKind kind, const std::string& path,
                    std::string_view input, varlok::Word* memory) {
  namespace sim = varlok::simulator;
  sim::selected_evaluator = kind;
  MachineEnd end;
  end.run = varlok::fuzz::run_object_file(path, input);
  sim::selected_evaluator = sim::EvaluatorKind::Fast;
  varlok::fuzz::check_simulator_end(end.run.status, end.run.output);
  end.steps = sim::step_counter;
  end.sp = sim::SP;
  end.fp = sim::FP;
  end.heap_top = sim::heap_top;
  std::memcpy(memory, sim::Memory, sizeof sim::Memory);
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = varlok::fuzz::work_path("a.obj");
  static varlok::Word fast_memory[varlok::kMemoryWords];
  static varlok::Word reference_memory[varlok::kMemoryWords];
  varlok::fuzz::ProgramInput in = varlok::fuzz::split_program_input(data, size);
  if (!varlok::fuzz::prepare_object_file(in.program, path)) return 0;

  using varlok::simulator::EvaluatorKind;
  MachineEnd fast = run_with(EvaluatorKind::Fast, path, in.input, fast_memory);
  MachineEnd reference = run_with(EvaluatorKind::Reference, path, in.input, reference_memory);

  const std::string& shown = reference.run.output;
  if (fast.run.output != reference.run.output)
    varlok::fuzz::fail("the evaluators printed differently", fast.run.output + "\n---\n" + shown);
  if (fast.run.status != reference.run.status)
    varlok::fuzz::fail("the evaluators ended with different statuses", shown);
  if (fast.steps != reference.steps)
    varlok::fuzz::fail("the evaluators counted different steps", shown);
  // A fatal error stops in the middle of an evaluation; only a normal end
  // promises the same machine state.
  if (reference.run.status == 0) {
    if (fast.sp != reference.sp || fast.fp != reference.fp || fast.heap_top != reference.heap_top)
      varlok::fuzz::fail("the evaluators left different registers", shown);
    if (std::memcmp(fast_memory, reference_memory, sizeof fast_memory) != 0)
      varlok::fuzz::fail("the evaluators left different Memory", shown);
  }
  return 0;
}
