// The CodeHeap limit, driven in-process: no source of at most 49998 bytes
// can make the compiler allocate 49997 pairs, so the test asks make_pair
// for pairs until the heap refuses.
#include <gtest/gtest.h>

#include <string>

#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "common/output.h"
#include "common/tokenizer.h"

namespace varlok::compiler_tests {
namespace {

using compiler::CodeHeap;
using compiler::heap_top;
using compiler::make_pair;

TEST(CodeHeap, LastPairIsAt99994ThenOutOfHeapMemory) {
  compiler::reset_compiler();
  line_number = 7;  // the line a compile error reports
  std::string output;
  capture_output(&output);
  int made = 0;
  Word last = 0;
  int status = -1;
  try {
    // Bounded, so that a heap without a limit ends the test instead of
    // running past the end of CodeHeap.
    while (made < 60000) {
      last = make_pair(made + 1, -(made + 1));
      ++made;
    }
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  flush_output();
  capture_output(nullptr);

  EXPECT_EQ(made, 49997);  // pairs 2, 4, ..., 99994
  EXPECT_EQ(last, 99994);
  EXPECT_EQ(CodeHeap[99994], 49997);
  EXPECT_EQ(CodeHeap[99995], -49997);
  EXPECT_EQ(heap_top, 99996);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "error: out of heap memory at line 7\n");
  compiler::reset_compiler();
}

}  // namespace
}  // namespace varlok::compiler_tests
