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

}  // namespace varlok
