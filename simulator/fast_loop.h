// Whole iterations of a while loop whose condition is pure and whose body is
// a do of statements that run in place (or ifs on a pure condition around
// them), counted and run in one tight loop. The decoder flags such a while
// loop_fused and gives it the most steps one iteration can count.
#pragma once

#include <cstdint>

#include "simulator/fast_nodes.h"

namespace varlok::simulator::fast {

// Where run_loop stopped: the count so far, the last body value, and after a
// store into decoded code, the statement that made it and its value.
struct LoopState {
  std::int64_t steps;
  Word r;
  int k;
  Word v;
};

enum LoopExit { kLoopDone, kLoopLimit, kLoopWritten };

// Runs whole iterations of the while n for as long as a whole iteration fits
// below `stop`. kLoopDone: the condition gave 0, s->r is the while's value.
// kLoopLimit: s->steps is where the next test of the condition begins.
// kLoopWritten: statement s->k of the body gave s->v and wrote into decoded
// code. It is a function of its own so that its registers do not weigh on
// the interpreter loop.
int run_loop(const Node* n, Word fp, std::int64_t stop, LoopState* s);

}  // namespace varlok::simulator::fast
