// Every fixed limit of the tool chain, in one place.
//
// Both programs keep all of their state in fixed-size arrays of words. Each
// constant below says what the store holds and what exceeding it reports.
#pragma once

#include <cstdint>

namespace varlok {

using Word = std::int32_t;

// --- Tokenizer -------------------------------------------------------------
// The source text is read in one block; a longer source is refused by the
// compiler ("source too long") and cut by the simulator's system call 11.
inline constexpr int kSourceBufferSize = 50000;
inline constexpr int kMaxSourceBytes = kSourceBufferSize - 2;  // text, end marker, NUL
inline constexpr unsigned char kEndMarker = 127;
// Token capacities, terminating NUL included. The compiler refuses a longer
// token ("token too long"); the simulator cuts it at its capacity.
inline constexpr int kCompilerTokenSize = 80;
inline constexpr int kSimulatorTokenSize = 200;
inline constexpr int kMaxTokenSize = kSimulatorTokenSize;

// --- Compiler ----------------------------------------------------------------
inline constexpr int kMaxSymbols = 1000;        // "symtab overflow"
inline constexpr int kSymbolNameSize = 32;      // 31 bytes and a NUL; "name too long"
inline constexpr int kBuiltinCount = 18;
inline constexpr int kFirstListedSymbol = 16;   // resolution and symbol section start here
inline constexpr int kCodeHeapWords = 100000;
inline constexpr int kCodeHeapLimit = 99995;    // no pair is handed out at or above: "out of heap memory"
inline constexpr int kFirstPair = 2;            // index 0 is nil, so pairs start at 2
inline constexpr int kDataAreaWords = 10000;    // "out of memory" (compiler)
inline constexpr int kMaxSlots = 254;           // parameters plus locals: "too many locals"

// --- Simulator ---------------------------------------------------------------
inline constexpr int kMemoryWords = 110000;     // outside 0..109999: "access memory out of bound"
inline constexpr int kPairIndexLimit = 100000;  // head_of/tail_of refuse at or above
inline constexpr int kStackBase = 100000;       // SP and FP start here
inline constexpr int kStackFirst = kStackBase + 1;  // the first stack word: the first push writes it
inline constexpr int kHeapLimit = 99995;        // alloc_memory refuses at or above: "out of memory"
inline constexpr std::int64_t kStepLimit = 100000000;  // "infinite loop"
inline constexpr int kTokenAreaWords = 80;      // system call 3: a longer token is "token too long"
inline constexpr int kLastPairLimit = 99994;    // highest pair index an object file may hold
inline constexpr int kMaxDataWords = kDataAreaWords;
// Nested evaluations allowed on the host stack: "evaluation too deep". The
// deepest recursion the simulated stack allows needs about 60000.
inline constexpr int kMaxEvalDepth = 250000;
// Pairs that the tree printer may read over a whole run of the simulator: a
// backstop against a program that prints a large shared tree for hours. The
// printer reads at most about 2 * 10^8 pairs a second, so a run that prints
// for a few minutes stays far below it: "tree too large".
inline constexpr std::int64_t kPrintReadLimit = 100000000000;

// --- Both programs ---------------------------------------------------------
// How long a program waits for a lock on an object file that another process
// holds (common/file_lock.h): the compiler's in-place write then fails with
// "cannot write a.obj", the simulator's load with "cannot open". Writing or
// reading a whole object file takes some milliseconds.
inline constexpr long long kLockWaitMilliseconds = 5000;

}  // namespace varlok
