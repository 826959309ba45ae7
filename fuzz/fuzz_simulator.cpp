// Fuzz target: the simulator on a program and its standard input.
//
// An input is a program, optionally followed by the line "#input" and the
// bytes the program reads from standard input. A program whose first
// non-blank byte is a digit or a sign is an object file, taken as it is; any
// other program is source, compiled in-process first (a source that does not
// compile is not run). The run happens in-process on the big evaluation
// stack, with the step limit lowered to VARLOK_FUZZ_STEP_LIMIT so that every
// input ends quickly. It must end with status 0, or with status 1 and one
// known error line, and it must not take more steps than the limit allows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "simulator/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = varlok::fuzz::work_path("a.obj");
  varlok::fuzz::ProgramInput in = varlok::fuzz::split_program_input(data, size);
  if (!varlok::fuzz::prepare_object_file(in.program, path)) return 0;

  varlok::fuzz::SimulatorRun run = varlok::fuzz::run_object_file(path, in.input);
  varlok::fuzz::check_simulator_end(run.status, run.output);
  if (varlok::simulator::step_counter > varlok::simulator::step_limit + 2)
    varlok::fuzz::fail("the run went past the step limit", run.output);
  return 0;
}
