// The fast evaluator's pools that grow with the compiled code
// (simulator/fast_pools.h), and the compiler's use of them: what is had
// never moves, a piece gets the contiguous room it asks for, the limit
// holds, a given-up piece is taken back, and a function larger than the
// first chunks still compiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator/fast_compiler.h"
#include "simulator/fast_pools.h"
#include "simulator/loader.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"
#include "tests/reliability/built_programs.h"

namespace varlok::reliability {
namespace {

using simulator::fast::ChunkPool;

TEST(ChunkPool, WhatIsTakenNeverMovesAsTheChunksGrow) {
  ChunkPool<int> pool(4, 32, 1000);
  std::vector<int*> taken;
  for (int k = 0; k < 300; ++k) {
    int room = 0;
    int* at = pool.room(1, 1, &room);
    ASSERT_EQ(room, 1);
    *at = k;
    pool.take(1);
    taken.push_back(at);
  }
  for (int k = 0; k < 300; ++k) EXPECT_EQ(*taken[k], k) << k;
}

TEST(ChunkPool, APieceGetsTheContiguousRoomItAsksFor) {
  ChunkPool<int> pool(4, 64, 1000);
  int room = 0;
  int* first = pool.room(1, 100, &room);
  EXPECT_EQ(room, 4);  // the first chunk, whole
  pool.take(3);
  // One item is left in the first chunk; 20 need a chunk of 32.
  int* more = pool.room(20, 100, &room);
  EXPECT_EQ(room, 32);
  EXPECT_TRUE(more < first || more >= first + 4);
  // At most `wanted`, and a chunk never larger than `largest`.
  pool.take(32);
  pool.room(64, 10, &room);
  EXPECT_EQ(room, 10);
  EXPECT_FALSE(pool.open_chunk(65));
}

TEST(ChunkPool, NeverHoldsMoreThanItsLimit) {
  ChunkPool<int> pool(8, 8, 40);
  int total = 0;
  for (;;) {
    int room = 0;
    pool.room(8, 8, &room);
    if (room < 8) break;
    pool.take(room);
    total += room;
  }
  EXPECT_EQ(total, 40);
  // Full: what is left of the current chunk, here nothing.
  int room = -1;
  pool.room(1, 8, &room);
  EXPECT_EQ(room, 0);
  EXPECT_FALSE(pool.open_chunk(1));
}

TEST(ChunkPool, RewindAndResetGiveTheSameRoomAgain) {
  ChunkPool<int> pool(4, 16, 1000);
  int room = 0;
  int* start = pool.room(1, 4, &room);
  pool.take(2);
  ChunkPool<int>::Mark mark = pool.mark();
  int* after_mark = pool.room(1, 4, &room);
  pool.take(2);
  pool.room(10, 16, &room);  // a new chunk
  pool.take(10);
  pool.rewind(mark);
  EXPECT_EQ(pool.room(1, 4, &room), after_mark);
  EXPECT_EQ(room, 2);
  pool.reset();
  EXPECT_EQ(pool.room(1, 4, &room), start);
  EXPECT_EQ(room, 4);
}

// A function of many thousand nodes needs far more instructions and sites
// than the pools' first chunks hold, and is still compiled in one piece.
TEST(FastPools, AFunctionLargerThanTheFirstChunksIsCompiled) {
  std::string body;
  for (int k = 0; k < 2400; ++k) body += " (sys 1 (+ " + std::to_string(k) + " 3))";
  ScratchDirectory dir;
  ProcessResult compiled = run_process(compiler_path(), {},
                                       "(def main () () (do" + body + "))\n", dir.path());
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  simulator::reset_simulator();
  Word entry = simulator::load_object_file((dir.path() + "/a.obj").c_str());
  static const void* handlers[simulator::fast::kFastOpCount * 16] = {};
  simulator::fast::reset_compiled_code();
  const simulator::fast::Function* f = simulator::fast::function_at(entry, handlers);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->compiled);
  EXPECT_GT(f->length, 4096);
  // And once more after a reset, into the chunks already had.
  simulator::fast::reset_compiled_code();
  f = simulator::fast::function_at(entry, handlers);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->compiled);
}

}  // namespace
}  // namespace varlok::reliability
