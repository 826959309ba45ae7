// varlok_steps: runs an object file exactly as varlok does (same driver, same
// standard input and output, same exit status) and then prints on standard
// error the number of evaluation steps the run took, as "steps N", and the
// peak resident memory of the process, as "peak_kb N", and the evaluator
// that ran, as "evaluator fast" or "evaluator reference". With --reference
// before the object file it evaluates with the reference walk instead of the
// fast evaluator (the same output and step count, the walk's own speed):
// bench/run times both evaluators that way.
//
// The benchmark script divides the step count by varlok's measured time to
// give steps per second; the count does not depend on how fast the evaluator
// is, so one run per workload is enough. The peak is read from the kernel's
// high-water mark of this process image: a parent's measure of its child
// would also count the memory of the parent that started it.
#include <cstdio>
#include <cstring>

#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"

namespace {

// The VmHWM line of /proc/self/status in KiB, or -1 where there is none.
long peak_resident_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kb = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%ld", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--reference") == 0) {
    varlok::simulator::selected_evaluator = varlok::simulator::EvaluatorKind::Reference;
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  int status = varlok::simulator::run_simulator_process("varlok_steps", argc, argv);
  bool reference =
      varlok::simulator::selected_evaluator == varlok::simulator::EvaluatorKind::Reference;
  std::fprintf(stderr, "steps %lld\npeak_kb %ld\nevaluator %s\n",
               static_cast<long long>(varlok::simulator::step_counter), peak_resident_kb(),
               reference ? "reference" : "fast");
  return status;
}
