// Where a value came from, on a recorded run (run_history.h): for a Memory
// word at the current point, the last write into it before that point, the
// evaluation that made the write, the words its stored value was computed
// from (each one to be followed to its own last write in turn), and forward
// the next write or read of the word. Variables, globals and stack words
// are all Memory words; a value returned is followed to the beginning of
// the evaluation that returned it.
//
// Every query moves the history: to the point it found, or back to where it
// stood when it finds none.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/run_history.h"

namespace varlok::simulator {

// A word the stored value was computed from, and the point where it was
// read: the return of the evaluation that read it.
struct ValueSource {
  std::int64_t word = 0;
  Mark read;
};

// A write into a word, the history standing right after it.
struct WriteOrigin {
  std::int64_t word = -1;
  Mark store;
  std::int64_t writer = -1;  // the node key of the evaluation that wrote
  int opcode = 0;            // its operation (`sys` for a token read from the input)
  Word value = 0;            // the word written
  // The evaluation that computed the stored value (its node key and its
  // beginning), or -1 when the word written is not an evaluation's value:
  // the caller's FP saved by `fun`, a token read by `sys`.
  std::int64_t value_key = -1;
  Mark value_begin;
  // The words read while the value was computed, each once at its latest
  // read, in the order of those reads; at most kShownSources, the latest.
  std::vector<ValueSource> sources;
  std::int64_t reads = 0;  // reads in all while the value was computed
  bool sources_cut = false;
};

inline constexpr std::size_t kShownSources = 16;

// Moves to the last write into `word` before the current point and
// describes it; false, standing where it stood, when nothing wrote the word
// before (the loader's words, or a word never written).
bool go_to_last_write(RunHistory& history, std::int64_t word, WriteOrigin& origin);

// Describes the write the history stands at (a store's point) into `word`;
// the history stays there.
WriteOrigin origin_of_store(RunHistory& history, std::int64_t word);

// Forward from the current point to the next write into `word`, or to the
// return of the next evaluation that reads it; false, standing where it
// stood, when there is none.
bool go_to_next_write(RunHistory& history, std::int64_t word);
bool go_to_next_read(RunHistory& history, std::int64_t word);

// At a return: moves to the beginning of the evaluation that returned;
// false (staying) anywhere else.
bool go_to_returning_evaluation(RunHistory& history);

// Moves to the return of the `back`-th latest evaluation that returned
// before the current point (1 = the latest; the walk keeps the values of
// the last kRecentValues); false, staying, when there are fewer.
bool go_to_recent_return(RunHistory& history, std::int64_t back);

}  // namespace varlok::simulator
