// Runs a piece of work on a stack of its own, mapped before the work starts.
//
// The reference walk recurses on the host stack, several levels per simulated
// call plus the nesting of expressions; the default stack of a process cannot
// hold the deepest legal program, and a stack that grows on demand may meet
// the host's memory limit in the middle of a run, where nothing but a signal
// can report it. So the programs, the tests and the fuzzers run their cores
// on a stack mapped whole beforehand: mapping it either succeeds or says so.
// The stack is mapped, not touched: only the depth a program really reaches
// costs memory.
//
// The whole stack is had where the host can give it twice over (a limit on
// the address space leaves as much again for the rest of the run); else the
// work gets a smaller one, and the walk checks its depth against what it got
// (stack_exhausted): a run that would nest deeper than that ends with an
// exception instead of a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace varlok {

#if defined(__SANITIZE_ADDRESS__)
#define VARLOK_STACK_HUNGRY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARLOK_STACK_HUNGRY 1
#endif
#endif
#if !defined(VARLOK_STACK_HUNGRY) && !defined(__OPTIMIZE__)
#define VARLOK_STACK_HUNGRY 1
#endif

// The stack the deepest evaluation needs, with a margin. The deepest nesting
// the reference walk allows took 15.3 MiB in an optimised build of g++ and
// 11.6 MiB under AddressSanitizer (g++ and clang at -O1); unoptimised builds
// take far more, up to some 900 bytes per nested evaluation, 215 MiB in all
// (clang at -O0 under AddressSanitizer).
#if !defined(__OPTIMIZE__)
inline constexpr std::size_t kEvalStackBytes = std::size_t{512} << 20;
#elif defined(VARLOK_STACK_HUNGRY)
inline constexpr std::size_t kEvalStackBytes = std::size_t{128} << 20;
#else
inline constexpr std::size_t kEvalStackBytes = std::size_t{24} << 20;
#endif
// The least stack a run starts with when the whole one cannot be had.
inline constexpr std::size_t kLeastStackBytes = std::size_t{1} << 20;
// What the walk leaves free at the end of its stack for the way out: a fault
// message, the unwinding of the exception that carries it.
inline constexpr std::size_t kStackReserveBytes = std::size_t{128} << 10;

// Where the running evaluation stack ends, plus kStackReserveBytes: 0 when
// the work does not run on a stack of run_with_stack's.
extern thread_local std::uintptr_t stack_floor;

// Whether the evaluation has come within kStackReserveBytes of the end of
// its stack.
inline bool stack_exhausted() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor;
}

// How the work runs on its stack: on a fresh thread, or on the calling
// thread, whose stack is switched for the work's duration. Optimised
// programs use the calling thread: runs of the simulator on a second thread
// measured up to a quarter slower in the median on a shared machine.
enum class StackThread { Fresh, Calling };

// Maps a stack of stack_bytes (or, when the host cannot give that much, a
// smaller one of at least kLeastStackBytes) and runs work() to its end on
// it; exceptions thrown by work() are carried back and rethrown here. Throws
// std::runtime_error("cannot reserve the evaluation stack") when not even
// the least stack can be had.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work,
                    StackThread thread = StackThread::Fresh);

}  // namespace varlok
