// Joined pushes: a call's arguments that are leaves are pushed by one
// instruction, two or three at a time. Which of them meets the stack's end,
// or the code, first must not matter: each push happens, faults or hands
// over exactly where the reference walk's would. One table per end; every
// shape of argument list (leaves of each kind, operators, mixed) is a row at
// every offset from that end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/differential/compare.h"

namespace varlok::differential {
namespace {

class JoinedPush : public testing::TestWithParam<Row> {};

TEST_P(JoinedPush, SameAsTheReferenceWalk) { expect_same_everywhere(GetParam()); }

std::string row_name(const testing::TestParamInfo<Row>& info) {
  return test_name(info.param.name);
}

// Argument lists of a call of g (three parameters); n is the caller's
// parameter and h a global.
struct Shape {
  const char* what;
  const char* arguments;
  int count;
};
const Shape kShapes[] = {
    {"three constants", "1 2 3", 3},
    {"two constants", "1 2", 2},
    {"three frame words", "n n n", 3},
    {"three globals", "h h h", 3},
    {"an operator, two constants", "(+ n 1) 2 3", 3},
    {"a constant, an operator, a constant", "1 (+ n 2) 3", 3},
    {"two constants, an operator", "1 2 (+ n 3)", 3},
    {"three operators", "(+ n 1) (+ n 2) (+ n 3)", 3},
    // A do of leaves is a leaf too, but stands for more evaluations: it
    // never joins the push before it.
    {"a constant, a do of constants", "1 (do 2 3)", 2},
    {"a constant, a do of constants, a constant", "1 (do 2 3) 4", 3},
    {"two constants, a do ending in a global", "1 2 (do 3 h)", 3},
};

// --- The stack's end ----------------------------------------------------------

// r recurses k levels (two stack words each: its argument and its saved
// frame pointer) and then calls g, so that SP stands `offset` words below
// 110000 when g's arguments are pushed; main's locals (none or one) give SP
// the parity. With offset 1 the first push overflows, with one more than
// the arguments g's frame, above that nothing.
std::string stack_end_source(const Shape& shape, int offset) {
  // SP at r's deepest level: 100001 + locals + 2 (k + 1) = 110000 - offset.
  int locals = (9997 - offset) % 2 == 0 ? 0 : 1;
  int k = (9997 - offset - locals) / 2;
  return std::string("(let h)\n(def g (p q s) () 0)\n") +
         "(def r (n) () (if n (r (- n 1)) (g " + shape.arguments + ")))\n" +
         "(def main () (" + (locals == 1 ? "x" : "") + ") (do (set h 7) (sys 1 (r " +
         std::to_string(k) + "))))\n";
}

std::vector<Row> stack_end_rows() {
  std::vector<Row> rows;
  for (const Shape& shape : kShapes) {
    for (int offset = 1; offset <= 6; ++offset) {
      Row row{std::string(shape.what) + ", " + std::to_string(offset) + " below the end",
              stack_end_source(shape, offset)};
      // The pushes and g's saved frame pointer need count + 1 words.
      row.expected = offset <= shape.count + 1 ? "error: stack overflow\n" : "0";
      row.every_limit = false;
      rows.push_back(row);
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(AtTheStackEnd, JoinedPush, testing::ValuesIn(stack_end_rows()),
                         row_name);

// The same runs at every step limit of their last 100 evaluations, so that
// the limit falls before, between and after the joined pushes, and before
// or after the push that overflows.
std::vector<Row> stack_end_limit_rows() {
  std::vector<Row> rows = stack_end_rows();
  for (Row& row : rows) row.every_limit = true;
  return rows;
}

INSTANTIATE_TEST_SUITE_P(StepLimitAtTheStackEnd, JoinedPush,
                         testing::ValuesIn(stack_end_limit_rows()), row_name);

// --- The code ------------------------------------------------------------------

// Each round calls d with no arguments (d takes as many as g is given, so SP
// ends that many words lower) and then g, until SP has come down through the
// heap and the data and g's pushes and frames write into the code. The code
// is moved up by a padding function of 6, 10, 14 or 18 words, and SP by
// main's second local, so that each of the pushes is the first to meet it.
std::vector<Row> code_rows() {
  const char* const pads[] = {"", "0", "(do 0)", "(do 0 0)", "(do 0 0 0)"};
  const char* const pad_words[] = {"no", "6", "10", "14", "18"};
  struct CodeShape {
    const char* what;
    const char* parameters;  // of d and g
    const char* arguments;   // of g
  };
  const CodeShape shapes[] = {
      {"three leaves", "a b c", "k 1 2"},
      {"two leaves", "a b", "k 1"},
      {"an operator, two leaves", "a b c", "(+ k 1) 1 2"},
      {"a leaf, an operator, a leaf", "a b c", "k (+ k 1) 2"},
  };
  std::vector<Row> rows;
  for (const CodeShape& shape : shapes) {
    for (int p = 0; p < 5; ++p) {
      for (bool second_local : {false, true}) {
        std::string source =
            std::string(*pads[p] != 0 ? std::string("(def pad () () ") + pads[p] + ")\n" : "") +
            "(def d (" + shape.parameters + ") () 0)\n(def g (" + shape.parameters +
            ") () 0)\n(def main () (k" + (second_local ? " j" : "") + ")\n" +
            "  (while 1 (do (d) (g " + shape.arguments +
            ") (set k (+ k 1)) (sys 1 k) (sys 2 32))))\n";
        Row row{std::string(shape.what) + ", " + pad_words[p] + " words of padding" +
                    (second_local ? ", two locals" : ", one local"),
                source};
        row.every_limit = false;
        rows.push_back(row);
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(IntoTheCode, JoinedPush, testing::ValuesIn(code_rows()), row_name);

}  // namespace
}  // namespace varlok::differential
