// The debug adapter's core as its callers see it: the functions the
// adapter's JavaScript calls in the WebAssembly module (js/core.js), and
// which the native tests call directly, and the numbers of the moves that
// dbg_move and dbg_move_recorded take.
#pragma once

namespace varlok::dap {

// The moves; js/core.js names the same numbers.
enum Move : int {
  ToStart = 0,
  StepIn = 1,
  StepOver = 2,
  StepOut = 3,
  Continue = 4,
  StepBack = 5,
  ReverseContinue = 6,
  ToRecorded = 7,
  PreviousBreakpoint = 8,
  ToEnd = 9,
  Describe = 10,
  ToStep = 11,
};

}  // namespace varlok::dap

extern "C" {
int dbg_compile(const char* source, int length);
int dbg_object(const char* object, int length);
int dbg_launch(const char* input, int length);
int dbg_record(double events);
void dbg_lines();
void dbg_breakpoints(const int* lines, int line_count, const int* functions, int function_count,
                     const int* words, int word_count);
void dbg_move(int move, double step);
void dbg_move_recorded(int move);
void dbg_follow(int follow, double word, double event, double stores);
void dbg_frame(int index);
void dbg_words(int from, int count);
}
