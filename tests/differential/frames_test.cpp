// Frames and registers on the fast evaluator's unchecked paths, each row
// compared with the reference walk (at every step limit where the run is
// short). One table per kind:
//
// - A push at a negative stack pointer: a call's argument pushed after a
//   callee came back with the stack pointer below Memory and a usable frame
//   pointer.
// - Registers: a recursive call made shallow in its caller's code, whose
//   callee holds many registers (a chain of calls' values kept for an add):
//   more than the register file holds for the depth the recursion adds, so
//   such calls must be entered only while the registers stay within the
//   file's bound.
// - Frame words at the stack's first word: a main whose header is made to
//   take no frame words, so that its frame pointer is the first stack word
//   (100001), reads the frame word at distance 100001 (Memory[0], read
//   without a check) and at 100002 (Memory[-1], out of bound), shallow and
//   inside nested code (past the nesting that one piece of code holds).
// - Nested code shared by a function and the entry code: the entry word is
//   made a `do` whose last statement is the deep tree of f's body itself.
//   f (frame pointer 100002) reads its frame word at distance 100001 or
//   100000 there; the entry code (frame pointer 100000) then reads the same
//   word below its own frame pointer, one word below Memory or Memory[0]:
//   the nested code compiled for f reads it without a check, and the entry
//   code must not reuse it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/opcodes.h"
#include "tests/differential/compare.h"

namespace varlok::differential {
namespace {

class Frames : public testing::TestWithParam<Row> {};

TEST_P(Frames, SameAsTheReferenceWalk) { expect_same_everywhere(GetParam()); }

std::string row_name(const testing::TestParamInfo<Row>& info) {
  return test_name(info.param.name);
}

const char kOutOfBound[] = "error: access memory out of bound\n";

// `levels` adds around `inner`.
std::string deep(int levels, const std::string& inner) {
  std::string s;
  for (int k = 0; k < levels; ++k) s += "(+ 0 ";
  return s + inner + std::string(static_cast<std::size_t>(levels), ')');
}

// --- Registers ------------------------------------------------------------------

std::vector<Row> register_rows() {
  std::vector<Row> rows;
  for (int held : {20, 100}) {
    for (int depth : {50, 1000}) {
      // (+ (g n) (+ (g n) ... (g n))): each call's value is held while the
      // rest is computed.
      std::string wide = "(g n)";
      for (int k = 1; k < held; ++k) wide = "(+ (g n) " + wide + ")";
      const std::string source = "(def g (a) () a)\n(def f (n) () (if (= n 0) 0 (do " + wide +
                                 " (f (- n 1)))))\n(def main () () (sys 1 (f " +
                                 std::to_string(depth) + ")))\n";
      Row row{std::to_string(held) + " registers held, recursion " + std::to_string(depth) +
                  " deep",
              source, nullptr, "", "0"};
      row.every_limit = depth <= 50;
      rows.push_back(row);
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(CalleeWithManyRegisters, Frames, testing::ValuesIn(register_rows()),
                         row_name);

// --- A push at a negative stack pointer -----------------------------------------

// main calls g (one parameter, two locals) with n computed arguments, and g
// calls h (one parameter, one local), whose frame pointer is then 100007 + n.
// h stores 1 into its saved frame pointer and 100001, a frame pointer inside
// the stack, into Memory[1]. Back in g the frame pointer is 1; g's return
// leaves the stack pointer at 1 - 3 and the frame pointer at 100001, so that
// main goes on with a usable frame and the stack pointer below Memory: its
// next call's argument is pushed at -1. With 4097 arguments g runs in the
// reference walk and main goes on in the fast evaluator; with one, h's
// return hands everything over.
std::vector<Row> negative_push_rows() {
  std::vector<Row> rows;
  for (int arguments : {1, 4097}) {
    std::string call = "(g";
    for (int k = 1; k < arguments; ++k) call += " (- 0 0)";
    call += " 0)";
    const std::string source =
        "(let zero)\n(def k (a) () a)\n(def h (a) (p) (do (setv zero 1 100001) (setv zero " +
        std::to_string(100007 + arguments) + " 1)))\n(def g (a) (p q) (do (h 0) 5))\n" +
        "(def main () () (do " + call + " (sys 1 7) (k 8)))\n";
    Row row{std::to_string(arguments) + " arguments", source, nullptr, "",
            std::string("7") + kOutOfBound};
    row.every_limit = arguments == 1;
    rows.push_back(row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(PushAtANegativeStackPointer, Frames,
                         testing::ValuesIn(negative_push_rows()), row_name);

// --- Frame words at the stack's first word ------------------------------------

std::vector<Row> first_stack_word_rows() {
  std::vector<Row> rows;
  struct Distance {
    int value;
    const char* expected;
  };
  for (int levels : {3, 250}) {
    for (Distance d : {Distance{100001, "0"}, Distance{100002, kOutOfBound}}) {
      const std::string source = "(def main () (x) (sys 1 " + deep(levels, "x") + "))\n";
      rows.push_back({"distance " + std::to_string(d.value) + " at nesting " +
                          std::to_string(levels),
                      source,
                      [d](ObjectText& t) {
                        std::vector<int> funs = t.heads_with(OpFun);
                        std::vector<int> gets = t.heads_with(OpGet);
                        if (funs.size() != 1 || gets.size() != 1) return;
                        t.set_head(funs[0], OpFun, 0);  // no parameters, no slots
                        t.set_head(gets[0], OpGet, d.value);
                      },
                      "", d.expected});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(FirstStackWord, Frames, testing::ValuesIn(first_stack_word_rows()),
                         row_name);

// --- Nested code shared by a function and the entry code -----------------------

std::vector<Row> shared_nested_rows() {
  std::vector<Row> rows;
  struct Distance {
    int value;
    const char* expected;
  };
  for (Distance d : {Distance{100000, ""}, Distance{100001, kOutOfBound}}) {
    const std::string source = "(def f () (y) (do 0 " + deep(250, "y") +
                               "))\n(def main () () (do (f) 0))\n";
    // f's do: (do . C1), C1 = (lit 0 . C2), C2 = (-> deep . 0); main's do:
    // (do . M1), M1 = (-> call . M2), M2 = (lit 0 . 0), made (-> deep . 0).
    rows.push_back({"distance " + std::to_string(d.value) + " in f, then in the entry code",
                    source,
                    [d](ObjectText& t) {
                      std::vector<int> gets = t.heads_with(OpGet);
                      std::vector<int> dos = t.heads_with(OpDo);
                      ASSERT_EQ(gets.size(), 1u);
                      ASSERT_EQ(dos.size(), 2u);
                      t.set_head(gets[0], OpGet, d.value);
                      const std::int64_t f_deep_cell = t.tail(static_cast<int>(t.tail(dos[0])));
                      const std::int64_t deep_node = t.link(static_cast<int>(f_deep_cell));
                      const std::int64_t main_last = t.tail(static_cast<int>(t.tail(dos[1])));
                      ASSERT_GT(deep_node, 0);
                      t.set_link(static_cast<int>(main_last), deep_node);
                      t.set_entry(dos[1]);
                    },
                    "", d.expected});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(NestedCodeOfAFunctionAndTheEntry, Frames,
                         testing::ValuesIn(shared_nested_rows()), row_name);

}  // namespace
}  // namespace varlok::differential
