// The machine: one word Memory holding code, data, heap and stack; the stack
// and frame pointers; the heap top; the step counter; the token area; and
// `evaluate`, which walks a code tree recursively and gives every opcode its
// meaning.
//
// `evaluate` is the reference: it is kept small and plain, and it is what
// the fast evaluator (fast_evaluator.h) must match in output, step count,
// errors and Memory. The fast evaluator hands every evaluation it cannot
// finish exactly to it; the differential tests and the evaluator fuzzer
// compare the two.
//
// Memory layout once a program is loaded:
//   0, 1             never used; 0 is nil
//   2 ...            code pairs, then data words, then the 80-word token area
//   ... 99999        heap: blocks handed out by `new`
//   100000           stack base: SP and FP start here
//   100001 .. 109999 stack: pushed arguments and frames
//
// Every access that a program can drive (local and global variables, block
// indexing, the frame words) is checked against Memory's bounds; a fault
// prints one "error: ..." line and ends the run with status 1.
#pragma once

#include <cstdint>

#include "common/bounds.h"
#include "common/word.h"
#include "simulator/evaluation_observer.h"

namespace varlok::simulator {

extern Word Memory[kMemoryWords];
extern Word SP;
extern Word FP;
extern Word heap_top;
extern std::int64_t step_counter;  // evaluations begun in this run
extern std::int64_t step_limit;    // kStepLimit; fuzz builds may lower it
extern int eval_depth;             // evaluations in progress on the host stack
extern std::int64_t print_visits;  // pairs the tree printer has read in this run
// Memory index of the kTokenAreaWords words where system call 3 leaves each
// token; the driver reserves them once, before evaluation starts.
extern Word token_area;
extern std::int64_t print_read_limit;  // kPrintReadLimit; fuzz builds may lower it

[[noreturn]] void fatal_error(const char* message);

Word head_of(Word i);
Word tail_of(Word i);
// The elements of an argument list. An evaluation observer, in builds that
// have one, learns which pair the element about to be evaluated was read
// from; in every other build these are exactly the plain reads.
inline Word first_of(Word list) { return head_of(VARLOK_OBSERVE_PLACE(list)); }
inline Word second_of(Word list) { return head_of(VARLOK_OBSERVE_PLACE(tail_of(list))); }
inline Word third_of(Word list) { return head_of(VARLOK_OBSERVE_PLACE(tail_of(tail_of(list)))); }

// The word at a Memory index that a program computed; outside Memory the run
// stops with "access memory out of bound".
Word& memory_at(std::int64_t index);

// One byte per Memory word: set for the words that a compiled form of the
// code was built from. Every store into Memory during a run passes through
// note_store, so that a program that writes into such a word turns
// code_written on and the compiled forms are no longer trusted.
extern unsigned char CodeMark[kMemoryWords];
// The highest marked index (-1 when none): a store above it, such as one into
// a heap block after the code, needs no look at CodeMark.
extern std::int64_t code_mark_high;
extern bool code_written;
inline bool is_code_word(std::int64_t index) {
  return index <= code_mark_high && CodeMark[index] != 0;
}
inline void note_store(std::int64_t index) {
  if (is_code_word(index)) code_written = true;
}
void mark_code_word(std::int64_t index);
// Clears every mark and code_written.
void clear_code_marks();

// A checked store: memory_at's bounds test, note_store, then the write.
void store_word(std::int64_t index, Word w);

void push_word(Word w);

// The heap's rule, for both evaluators: refused (through `fault`, which does
// not return) while heap_top is at kHeapLimit or above; otherwise the block
// starts at heap_top, which moves on by n, unchecked.
template <class Fault>
inline Word allocate(Word n, Fault fault) {
  if (heap_top >= kHeapLimit) fault("out of memory");
  Word block = heap_top;
  heap_top = wrap_add(heap_top, n);
  return block;
}
// allocate, refused through fatal_error.
Word alloc_memory(Word n);

Word evaluate(Word x);

// The action of system call `number` on the value v of its argument, which
// the evaluator has evaluated first (system_calls.h).
Word system_call_action(int number, Word v);

// Back to the state at start: Memory all 0, SP = FP = 100000, heap_top 2, no
// code marks, no token area.
void reset_machine();

// How a tree in Memory is read by the tree printer.
struct MemoryReader {
  // The printer stops at a cycle itself. A run may in addition read no more
  // than print_read_limit pairs for printing in all, so that a program that
  // prints a large shared tree over and over still ends.
  static Word head(Word i) {
    if (++print_visits > print_read_limit) fatal_error("tree too large");
    return head_of(i);
  }
  static Word tail(Word i) { return tail_of(i); }
  [[noreturn]] static void cycle() { fatal_error("tree has a cycle"); }
};

}  // namespace varlok::simulator
