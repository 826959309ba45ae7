// Tests of the loader: relocation of head words, where the data and the token
// area land, and which unusual but sound files load.
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "tests/simulator/harness.h"
#include "simulator/machine.h"

namespace varlok::simulator {
namespace {

using harness::fixture;
using harness::run_varlok;
using harness::TemporaryFile;
using harness::word_of;

// Checks what loading leaves in the simulator's global state. One test calls relocate directly on
// hand-set words; the others write or pick an object file, run the whole simulator on it through
// run_varlok, and compare output and status. Several then read Memory, token_area and heap_top,
// which hold the results only until the next reset.
class LoaderTest : public ::testing::Test {
 protected:
  // The test that calls relocate directly relies on this reset; run_varlok does its own.
  void SetUp() override { reset_simulator(); }
};

// Heads sit at even indexes and tails at odd ones. The words at 3 and 10 look just like
// relocatable heads, so they show that tails and pairs beyond the last one are left alone.
TEST_F(LoaderTest, RelocateRewritesHeadWordsOnly) {
  Memory[2] = word_of(OpFun, 0);
  Memory[3] = word_of(OpLd, 3);  // a tail word
  Memory[4] = word_of(OpFun, 515);
  Memory[6] = word_of(OpStr, 0);
  Memory[8] = word_of(OpLd, 3);
  Memory[10] = word_of(OpStr, 0);  // beyond last_pair
  // With the last pair at 8, the data starts at 10: string offset 0 becomes 10 and load offset 3
  // becomes 13. The function operands do not move by one fixed amount, since 0 becomes 257 but 515
  // becomes 516.
  relocate(2, 8);
  EXPECT_EQ(Memory[2], word_of(OpFun, 257));
  EXPECT_EQ(Memory[3], word_of(OpLd, 3));
  EXPECT_EQ(Memory[4], word_of(OpFun, 516));
  EXPECT_EQ(Memory[6], word_of(OpStr, 10));
  EXPECT_EQ(Memory[8], word_of(OpLd, 13));
  EXPECT_EQ(Memory[10], word_of(OpStr, 0));
}

TEST_F(LoaderTest, LoadsAndRelocatesEveryKindOfHeadWord) {
  harness::Run run = run_varlok({fixture("relocation.obj")});
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.status, 0);
  const Word ld0 = word_of(OpLd, 0);
  struct Expected {
    Word index, word;
  };
  // The data area starts at 38 here. The words at 33 and 38 equal a load with operand 0 but are a
  // tail and a data word, so they must come through unchanged.
  const Expected words[] = {
      {2, word_of(OpFun, 257)},
      {4, word_of(OpFun, 516)},
      {6, word_of(OpFun, 2059)},
      {8, word_of(OpStr, 38)},
      {10, word_of(OpLd, 41)},
      {12, word_of(OpSt, 39)},
      {14, word_of(OpLdy, 40)},
      {16, word_of(OpSty, 42)},
      {18, word_of(OpCall, 2)},
      {20, word_of(OpGet, 1)},
      {22, word_of(OpPut, 2)},
      {24, word_of(OpLit, 7)},
      {26, word_of(OpLdx, 3)},
      {28, word_of(OpStx, 4)},
      {30, word_of(OpSys, 1)},
      {32, 2},
      {33, ld0},
      {34, 0},
      {36, word_of(OpAdd)},
      {38, ld0},
      {39, 1},
      {42, 4},
      {43, 0},
  };
  for (const Expected& e : words) {
    SCOPED_TRACE(::testing::Message() << "Memory[" << e.index << "]");
    EXPECT_EQ(Memory[e.index], e.word);
  }
  EXPECT_EQ(token_area, 43);
  // The heap starts 80 words after the token area, rounded up to an even index: 43 + 80 = 123,
  // hence 124.
  EXPECT_EQ(heap_top, 124);
}

TEST_F(LoaderTest, EmptyDataAreaPutsTheTokenAreaRightBehindTheCode) {
  harness::Run run = run_varlok({fixture("example_prints_42.obj")});
  EXPECT_EQ(run.output, "42");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Memory[8], word_of(OpFun, 257));
  // The last pair is at 8 and takes two words, so with no data the token area starts at 10 and the
  // heap at 90.
  EXPECT_EQ(token_area, 10);
  EXPECT_EQ(heap_top, 90);
}

// Makes a file without pairs whose data words are 1 to `count`, so each word's value shows its
// position.
std::string example_with_data(int count) {
  std::string text = "0 0\n" + std::to_string(count) + "\n";
  for (int k = 0; k < count; ++k) text += std::to_string(k + 1) + " ";
  return text + "\n";
}

TEST_F(LoaderTest, LoadsSoundFilesThatACompilerWouldNotWrite) {
  struct Case {
    const char* name;
    std::string text;
    std::string output;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"no pairs", "0 0\n0\n\n0\n", "",
       [] {
         // A last pair of 0 still puts the next area at 2, as index 0 is never used for a pair.
         EXPECT_EQ(token_area, 2);
         EXPECT_EQ(heap_top, 82);
       }},
      {"one pair and one data word", "2 2\n2 1 16 5 0\n1\n9 \n\n", "",
       [] {
         EXPECT_EQ(Memory[2], word_of(OpLit, 5));
         EXPECT_EQ(Memory[4], 9);
         // The pair fills 2 and 3 and the data word 4, so the token area starts at the odd index
         // 5; 5 + 80 = 85 is rounded up to 86.
         EXPECT_EQ(token_area, 5);
         EXPECT_EQ(heap_top, 86);
       }},
      {"lines do not matter, no symbol section",
       "8 8 2 1 16 42 0\n4\n1\n20 1 2 6 0 0 4 0 8 1\t19 0 6 0", "42", [] {}},
      {"anything after the data words is ignored",
       "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n0\n\n3\nx ) ( 99999999999", "42",
       [] {}},
      {"32-bit extremes", "0 2\n2 1 16 5 -2147483648\n2\n2147483647 -2147483648 \n", "",
       [] {
         // The last number of a pair's line is its tail, stored here at index 3; the data words
         // follow at 4 and 5.
         EXPECT_EQ(Memory[3], INT_MIN);
         EXPECT_EQ(Memory[4], INT_MAX);
         EXPECT_EQ(Memory[5], INT_MIN);
       }},
      {"10000 data words", example_with_data(10000), "",
       [] {
         EXPECT_EQ(Memory[2], 1);
         // Data starts at 2, so word number 10000 lands at 10001.
         EXPECT_EQ(Memory[10001], 10000);
         EXPECT_EQ(token_area, 10002);
       }},
      {"a lone pair at 99992", "0 99992\n99992 1 16 1 0\n0\n", "",
       [] {
         // The pair takes 99992 and 99993; the heap start is 99994 + 80.
         EXPECT_EQ(token_area, 99994);
         EXPECT_EQ(heap_top, 100074);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFile file(c.text);
    harness::Run run = run_varlok({file.path()});
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, 0);
    // Must come before the next round, whose run resets the machine.
    c.check();
  }
}

// Each file is sound apart from the one number named.
TEST_F(LoaderTest, RefusesNumbersJustOutsideTheirRange) {
  // The accepted neighbours load in the test above: -2147483648, opcode 0, flag 0 and 10000 data
  // words. Together the two tests fix each limit exactly, so a changed limit needs both updated.
  const std::string texts[] = {
      "0 2\n2 1 16 5 -2147483649\n0\n",  // below 32 bits
      "0 2\n2 1 -1 5 0\n0\n",            // opcode below 0
      "0 2\n2 -1 16 5 0\n0\n",           // flag below 0
      example_with_data(10001),          // one data word too many
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TemporaryFile file(text);
    harness::Run run = run_varlok({file.path()});
    // The refusal goes to the captured output, with no program output beside it.
    EXPECT_EQ(run.output, "error: bad object file\n");
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace varlok::simulator
