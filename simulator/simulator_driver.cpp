// The simulator's driver (see simulator_driver.h).

#include "simulator/simulator_driver.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common/big_stack.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "simulator/fast_evaluator.h"
#include "simulator/loader.h"
#include "simulator/machine.h"

namespace varlok::simulator {

EvaluatorKind selected_evaluator = EvaluatorKind::Fast;

Word run_program(Word entry) {
  return selected_evaluator == EvaluatorKind::Fast ? evaluate_fast(entry) : evaluate(entry);
}

void reset_simulator() {
  reset_machine();
  reset_tokenizer(kSimulatorTokenSize);
}

int run_simulator(int argc, char** argv) {
  int status = 0;
  try {
    if (argc < 2) {
      print_string("usage : varlok objfile\n");
      exit_program(1);
    }
    Word entry = load_object_file(argv[1]);
    token_area = alloc_memory(kTokenAreaWords);
    // Keep heap_top even, so that blocks from `new` start at even indexes.
    if (token_area % 2 != 0) alloc_memory(1);
    run_program(entry);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  flush_output();
  return status;
}

// Optimised builds without sanitizers evaluate on the main thread
// (common/big_stack.h); the build says which it is.
#ifdef VARLOK_EVALUATE_ON_MAIN_THREAD
constexpr StackThread kEvaluationThread = StackThread::Calling;
#else
constexpr StackThread kEvaluationThread = StackThread::Fresh;
#endif

int run_simulator_process(const char* program, int argc, char** argv) {
  int status = 1;
  reset_simulator();
  // The line is printed inside the handler: the text of an exception goes
  // with it. What the program printed before stays printed.
  try {
    run_with_stack(kEvalStackBytes, [&] { status = run_simulator(argc, argv); },
                   kEvaluationThread);
  } catch (const std::bad_alloc&) {
    flush_output();
    print_error_line(program, "out of host memory");
    return 1;
  } catch (const std::runtime_error& e) {
    flush_output();
    print_error_line(program, e.what());
    return 1;
  }
  if (output_failed()) {
    print_error_line(program, "cannot write standard output");
    return 1;
  }
  return status;
}

}  // namespace varlok::simulator
