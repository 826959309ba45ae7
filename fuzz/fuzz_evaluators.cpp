// Fuzz target: the fast evaluator against the plain recursive walk.
//
// Inputs are those of fuzz_simulator (a program, an object file or source,
// and optionally "#input" and standard input), or recipes
// (program_recipe.h) from which a source program, its input and a step
// limit are generated. Each program runs twice, in-process: once with the
// fast evaluator, once with the reference walk. Both runs must give the same
// output, the same exit status, the same step count, and the same Memory,
// stack and frame pointers and heap top, at every stop: a normal end,
// system call 13 or a fatal error. Either run must also end the way
// fuzz_simulator demands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/bounds.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/program_recipe.h"
#include "simulator/fast_evaluator.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"

namespace {

struct MachineEnd {
  varlok::fuzz::SimulatorRun run;
  std::int64_t steps = 0;
  varlok::Word sp = 0;
  varlok::Word fp = 0;
  varlok::Word heap_top = 0;
};

MachineEnd run_with(varlok::simulator::EvaluatorKind kind, const std::string& path,
                    std::string_view input, std::int64_t step_limit, varlok::Word* memory) {
  namespace sim = varlok::simulator;
  sim::selected_evaluator = kind;
  MachineEnd end;
  end.run = varlok::fuzz::run_object_file(path, input, step_limit);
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
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varlok::fuzz::Recipe recipe;
  varlok::fuzz::ProgramInput in;
  std::int64_t step_limit = VARLOK_FUZZ_STEP_LIMIT;
  if (varlok::fuzz::is_recipe(bytes)) {
    recipe = varlok::fuzz::program_of_recipe(bytes.substr(varlok::fuzz::kRecipeLine.size()),
                                             VARLOK_FUZZ_STEP_LIMIT);
    in = {recipe.source, recipe.input};
    step_limit = recipe.step_limit;
  } else {
    in = varlok::fuzz::split_program_input(data, size);
  }
  if (!varlok::fuzz::prepare_object_file(in.program, path)) return 0;

  using varlok::simulator::EvaluatorKind;
  MachineEnd fast = run_with(EvaluatorKind::Fast, path, in.input, step_limit, fast_memory);
  MachineEnd reference =
      run_with(EvaluatorKind::Reference, path, in.input, step_limit, reference_memory);

  // A generated program is shown with the output, so that a finding can be
  // read without the generator.
  std::string shown = reference.run.output;
  if (!recipe.source.empty()) {
    shown += "\n--- program (step limit " + std::to_string(step_limit) + ") ---\n" +
             recipe.source.substr(0, 1500);
  }
  if (fast.run.output != reference.run.output)
    varlok::fuzz::fail("the evaluators printed differently", fast.run.output + "\n---\n" + shown);
  if (fast.run.status != reference.run.status)
    varlok::fuzz::fail("the evaluators ended with different statuses", shown);
  if (fast.steps != reference.steps)
    varlok::fuzz::fail("the evaluators counted different steps", shown);
  if (fast.sp != reference.sp)
    varlok::fuzz::fail("the evaluators left different stack pointers", shown);
  if (fast.fp != reference.fp)
    varlok::fuzz::fail("the evaluators left different frame pointers", shown);
  if (fast.heap_top != reference.heap_top)
    varlok::fuzz::fail("the evaluators left different heap tops", shown);
  if (std::memcmp(fast_memory, reference_memory, sizeof fast_memory) != 0)
    varlok::fuzz::fail("the evaluators left different Memory", shown);
  return 0;
}
