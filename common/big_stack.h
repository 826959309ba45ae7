// Runs a piece of work on a thread with a stack of its own size.
//
// The evaluator recurses on the host stack, about three levels per simulated
// call plus the nesting of expressions; the default stack of a process cannot
// hold the deepest legal program, so the programs, the tests and the fuzzers
// run their cores through this. The stack is reserved, not touched: only the
// depth a program really reaches costs memory.
#pragma once

#include <cstddef>
#include <functional>

namespace varlok {

inline constexpr std::size_t kEvalStackBytes = std::size_t{1} << 30;

// Runs work() to its end on a fresh thread; exceptions thrown by work() are
// carried back and rethrown here. Throws std::runtime_error when no such
// thread can be started.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// A program can run its core on the main thread instead, whose stack grows as
// far as the process's stack limit allows; that spares it the second thread,
// which made the simulator's runs about a quarter slower in the median on a
// shared machine. main_stack_holds tells whether the limit allows
// stack_bytes. restart_with_stack_limit raises a lower limit to stack_bytes
// where the hard limit allows and starts the program again (argv as given
// to main), so that the kernel lays out the new stack for it; it returns
// only when it could not, leaving the limit as it was.
bool main_stack_holds(std::size_t stack_bytes);
void restart_with_stack_limit(std::size_t stack_bytes, char** argv);

}  // namespace varlok
