// Recording a run on the fast evaluator: a second compiled instance of its
// interpreter (fast_interpreter.cpp) that, besides running the program
// exactly as `evaluate_fast` does, marks the Memory pages it writes, counts
// its stores, and at the first store or return at or after a given step
// count hands its state to a capture (fast_capture.h) without changing the
// machine. Whatever the plain instance would hand to the reference walk
// (code written, a shape it does not compile, the step limit, a fault, the
// end of the run) ends a recording run instead: the rest is the explicit
// walk's.
#pragma once

#include <cstdint>

#include "common/bounds.h"
#include "simulator/fast_code.h"

namespace varlok::simulator {

// Where the recording instance stands at a capture point: the activations
// from `base` (the entry code's, unused) to `act` (the running code's
// caller), the running code and its registers, and the point reached: site
// `site` of the running code has just been handed `value` from its element
// `phase` (the shape fast_handover.h finishes from).
struct FastPoint {
  const fast::Activation* base;
  const fast::Activation* act;
  const fast::Function* fn;
  const Word* registers;
  int site;
  int phase;
  Word value;
};

// The pages of Memory a recording run marks written: 1 << kRecordPageShift
// words each.
inline constexpr int kRecordPageShift = 8;

// What a recording run reports to and keeps for its host (the counts and
// the pages as of the last capture or the end).
struct FastRecorder {
  std::uint8_t* dirty = nullptr;  // one byte per page
  std::int64_t stores = 0;        // stores made so far (the caller sets the start)
  std::int64_t calls = 0;         // functions entered and left
  std::int64_t system_calls = 0;  // those that may read input (not print)
  std::int64_t capture_at = 0;    // the step count from which a point is captured
  // Called at a capture point with step_counter, SP and FP current; returns
  // the next capture_at. May throw to end the run.
  std::int64_t (*capture)(void* host, const FastPoint& point) = nullptr;
  void* host = nullptr;
};

// Thrown where a recording run cannot go on exactly as the plain walk.
struct FastRecordingStopped {};

// Evaluates `entry` as evaluate_fast does, reporting to `recorder`; ends by
// throwing FastRecordingStopped (or what a fault or the capture throws).
void record_fast(Word entry, FastRecorder& recorder);

}  // namespace varlok::simulator
