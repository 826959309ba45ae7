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

// An optimised program can run its core on the main thread instead, whose
// stack grows as far as the process's stack limit allows, into the room the
// kernel keeps free below it (at least 128 MiB). That spares it the second
// thread, with which runs of the simulator measured up to a quarter slower
// in the median on a shared machine. The deepest evaluation the reference
// walk can nest takes some 13 MiB of stack in an optimised build (8 MiB
// measured too little, 16 MiB enough); unoptimised and sanitizer builds
// take many times that and keep the thread.
inline constexpr std::size_t kMainStackBytes = std::size_t{64} << 20;

// Raises the soft stack limit to stack_bytes where it is lower and the hard
// limit allows; true when the limit then allows stack_bytes.
bool raise_stack_limit(std::size_t stack_bytes);

}  // namespace varlok
