// Hand-overs: the fast evaluator stops trusting its compiled code and every
// evaluation in progress finishes in the reference walk. One table per way
// in, every form or position of it a row; each row is compared with the
// reference walk on the whole run and at every step limit of it (or, for
// long runs, at every limit near each end).
//
// - A call run by the reference walk (more arguments than the compiler
//   takes in one call) whose callee overwrites its saved frame pointer, so
//   that the caller goes on with an unusable frame.
// - A loop step (the store joined with the way back) that writes into its
//   own loop's code: its literal, its operator, the condition's literal, the
//   cell that holds it.
// - System call 3 writing a token into words that the code reads as a list
//   cell (the token area linked into a do or a call's argument list).
// - A while whose condition stores into code, with the while's value used.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "common/opcodes.h"
#include "tests/differential/compare.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

class HandOver : public testing::TestWithParam<Row> {};

TEST_P(HandOver, SameAsTheReferenceWalk) { expect_same_everywhere(GetParam()); }

std::string row_name(const testing::TestParamInfo<Row>& info) {
  return test_name(info.param.name);
}

// --- A call run by the reference walk leaves an unusable frame --------------

// g (one parameter, one local) stores its argument into its saved frame
// pointer: main (one local, frame pointer 100002) pushes n values, so g's
// frame pointer is 100004 + n, and its parameter the last value pushed. Back in main, x is read at the new frame
// pointer minus 1 and main's own return reads its saved word there.
std::vector<Row> unusable_frame_rows() {
  std::vector<Row> rows;
  struct Frame {
    const char* what;
    int value;
    const char* expected;
  };
  const Frame frames[] = {
      {"in the code", 77, ""},             // x is Memory[76], a word of the code
      {"in the heap", 50000, "0\n"},      // x is Memory[49999]
      {"outside Memory", 200000, "error: access memory out of bound\n"},
      {"negative", -5, "error: access memory out of bound\n"},
      {"the stack base", 100000, "0\n"},     // x is Memory[99999]
      {"the first stack word", 100001, "0\n"},  // x is Memory[100000]
  };
  for (int arguments : {1, 4096, 4097}) {
    for (const Frame& f : frames) {
      // Computed arguments (each pushed by its operator), the value last: g's
      // parameter is the word just below its frame, the last one pushed.
      std::string call = "(g";
      for (int k = 1; k < arguments; ++k) call += " (- 0 0)";
      call += " " + std::to_string(f.value) + ")";
      std::string source = "(let zero)\n(def g (a) (p) (setv zero " +
                           std::to_string(100004 + arguments) + " a))\n"
                           "(def main () (x) (do (set x 5) " + call + " (sys 1 x) (sys 2 10)))\n";
      rows.push_back({std::to_string(arguments) + " arguments, frame pointer " + f.what, source,
                      nullptr, "", f.expected});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(UnusableFrame, HandOver, testing::ValuesIn(unusable_frame_rows()),
                         row_name);

// --- A loop step writes into its own loop's code -----------------------------

// The loop's last statement (set m (op m 1)) is the joined loop step. Its
// store is pointed at a word of the loop itself; m starts at the instruction
// word lit 2 minus 1 (for +; plus 1 for -), so the first step writes lit 2
// there, the next lit 3 (or lit 1, lit 0) and so on, and m itself keeps its
// first value. Where m is a local, the store is a put whose distance below
// main's frame pointer (100003) reaches the word.
std::vector<Row> loop_step_rows() {
  struct Target {
    const char* what;
    // The word, from the loop's while node and the step's store node.
    std::function<std::int64_t(const ObjectText&, int loop, int store)> word;
  };
  // Structure: store = (st m . A), A = (-> op node . 0), op node = (op . C1),
  // C1 = (ld m . C2), C2 = (lit 1 . 0); loop = (while . D1), D1 = (-> cond .
  // D2), cond = (< . E1), E1 = (get n . E2), E2 = (lit 6 . 0), D2 = (-> do .
  // 0), the do's last cell links to the store.
  auto op_node = [](const ObjectText& t, int store) { return t.link(static_cast<int>(t.tail(store))); };
  auto literal = [op_node](const ObjectText& t, int store) {
    return t.tail(static_cast<int>(t.tail(static_cast<int>(op_node(t, store)))));
  };
  auto last_cell = [](const ObjectText& t, int loop) {
    std::int64_t body = t.link(static_cast<int>(t.tail(static_cast<int>(t.tail(loop)))));
    std::int64_t cell = t.tail(static_cast<int>(body));
    while (t.tail(static_cast<int>(cell)) != 0) cell = t.tail(static_cast<int>(cell));
    return cell;
  };
  const Target targets[] = {
      {"its own literal", [literal](const ObjectText& t, int, int s) { return literal(t, s); }},
      {"its literal's tail",
       [literal](const ObjectText& t, int, int s) { return literal(t, s) + 1; }},
      {"its operator", [op_node](const ObjectText& t, int, int s) { return op_node(t, s); }},
      {"the condition's literal",
       [](const ObjectText& t, int loop, int) {
         std::int64_t cond = t.link(static_cast<int>(t.tail(loop)));
         return t.tail(static_cast<int>(t.tail(static_cast<int>(cond))));
       }},
      {"the cell that holds it",
       [last_cell](const ObjectText& t, int loop, int) { return last_cell(t, loop); }},
  };
  std::vector<Row> rows;
  for (const char* op : {"+", "-"}) {
    for (bool global : {true, false}) {
      std::string start = std::string("(") + (op[0] == '+' ? "-" : "+") + " " +
                          instruction_expression(OpLit, 2) + " 1)";
      std::string source =
          std::string(global ? "(let zero m)\n(def main () (n)" : "(def main () (n m)") +
          " (do (set m " + start + ")\n"
          "  (while (< n 6) (do (sys 1 n) (sys 2 32) (set n (+ n 1)) (set m (" + op + " m 1))))\n"
          "  (sys 2 10) (sys 1 m) (sys 2 10)))\n";
      for (const Target& target : targets) {
        auto edit = [global, target](ObjectText& t) {
          std::vector<int> whiles = t.heads_with(OpWhile);
          ASSERT_EQ(whiles.size(), 1u);
          int opcode = global ? OpSt : OpPut;
          // m is data word 1, or the local at distance 1; (set m ...) comes
          // twice, and the loop's step is the later one.
          std::vector<int> stores = t.heads_with(opcode, 1);
          ASSERT_EQ(stores.size(), 2u);
          int store = stores.back();
          std::int64_t word = target.word(t, whiles[0], store);
          ASSERT_GT(word, 1) << target.what;
          t.set_head(store, opcode, global ? t.data_operand_for(word) : 100003 - word);
        };
        rows.push_back({std::string(op[0] == '+' ? "adding" : "subtracting") +
                            (global ? " global step into " : " local step into ") +
                            target.what,
                        source, edit, "", ""});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(LoopStepIntoItsLoop, HandOver, testing::ValuesIn(loop_step_rows()),
                         row_name);

// --- System call 3 writes into a list the code reads ---------------------------

// Object files written by hand: the token area (80 words after the last
// pair, no data) is linked in as the last cell of a list whose element
// before it is (sys 3 0), after (sys 11 0) has read the input. The compiled
// code read that cell as nil; the token makes its head the character code of
// the token's first byte, which names a pair: "2" is 50, the pair (lit 42),
// and "4" is 52, the pair of (sys 3 0) itself; its tail becomes the second
// character ("22": 50 again, a cell whose head is lit 42) or 0. At the end
// of the input the token is the end marker, 127, whose pair is nil; "(" is
// 40, a pair of nil too: both end with "0 error: unknown op".
//
// In a do, printed: 50 (lit 42), 52 (sys 3 . 54), 54 (lit 0), 56 (sys 11 .
// 54), 58 (do . 60), 60 (-> 56 . 62), 62 (-> 52 . 72), 64 (sys 1 . 66), 66
// (-> 58), 68 (-> 64), 70 main; the token area starts at 72.
const char kTokenInDo[] =
    "70 70\n50 1 16 42 0\n52 1 20 3 54\n54 1 16 0 0\n56 1 20 11 54\n58 1 3 0 60\n"
    "60 0 0 56 62\n62 0 0 52 72\n64 1 20 1 66\n66 0 0 58 0\n68 0 0 64 0\n70 1 19 0 68\n"
    "0\n\n0\n";
// In a call's arguments: f (a b) at 66 gives (+ a b); main at 84 does
// (sys 11 0) and prints f's value for the arguments (sys 3 0) and the token
// area (86) as the next cell; a third value (the cell at 50) goes below
// the frame, so f adds the last two.
const char kTokenInCall[] =
    "84 84\n50 1 16 42 0\n52 1 20 3 54\n54 1 16 0 0\n56 1 20 11 54\n58 1 14 2 60\n"
    "60 1 14 1 0\n62 1 6 0 58\n64 0 0 62 0\n66 1 19 514 64\n68 1 13 66 70\n70 0 0 52 86\n"
    "72 1 3 0 74\n74 0 0 56 76\n76 0 0 78 0\n78 1 20 1 80\n80 0 0 68 0\n82 0 0 72 0\n"
    "84 1 19 0 82\n0\n\n0\n";

std::vector<Row> token_rows() {
  struct Token {
    const char* input;
    const char* in_do;    // the last element's value
    const char* in_call;  // f's value
  };
  const Token tokens[] = {
      {"2\n", "42", "128"},    // 42; 86 + 42
      {"22\n", "42", "84"},    // 42 and 42 again; 42 + 42 (86 went below the frame)
      {"4 2\n", "72", "172"},  // the sys 3 once more, which reads "2": 72; 86 + 86
      {"", "0 error: unknown op\n\n", "0 error: unknown op\n\n"},
      {"(\n", "0 error: unknown op\n\n", "0 error: unknown op\n\n"},
  };
  std::vector<Row> rows;
  for (const Token& token : tokens) {
    std::string shown = token.input;
    if (!shown.empty()) shown.pop_back();
    rows.push_back({"do, input \"" + shown + "\"", kTokenInDo, nullptr, token.input,
                    token.in_do, true});
    rows.push_back({"call, input \"" + shown + "\"", kTokenInCall, nullptr, token.input,
                    token.in_call, true});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(TokenIntoCode, HandOver, testing::ValuesIn(token_rows()), row_name);

// --- A while whose condition stores into code, its value used ---------------

// The condition rewrites word 2 (the first code word: id's body, compiled
// by the call of id first) with its own value when n reaches `at`: the
// meaning stays, but
// every evaluation in progress is handed over there, the while's last body
// value included (at 3 the condition that hands over is the one that ends
// the loop).
std::vector<Row> while_condition_rows() {
  const std::string touch = "(if (= n AT) (setv zero 2 (vec zero 2)))";
  struct Condition {
    const char* what;
    const char* text;
  };
  const Condition conditions[] = {
      {"a do", "(do TOUCH (< n 3))"},
      {"an operator's second operand", "(< n (do TOUCH 3))"},
      {"an operator's first operand", "(< (do TOUCH n) 3)"},
      {"a call", "(touch n)"},
  };
  struct Use {
    const char* what;
    const char* open;
    const char* close;
  };
  const Use uses[] = {
      {"printed", "(sys 1 ", ")"},
      {"an operand", "(sys 1 (+ 100 ", "))"},
      {"a call's argument", "(sys 1 (id ", "))"},
  };
  struct Body {
    const char* what;
    const char* text;
  };
  const Body bodies[] = {
      {"a loop step", "(set n (+ n 1))"},
      {"a do", "(do (set n (+ n 1)) (* n 10))"},
  };
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  std::vector<Row> rows;
  for (const Condition& c : conditions) {
    for (const Use& u : uses) {
      for (const Body& b : bodies) {
        for (int at : {0, 1, 3}) {
          std::string condition = replace(replace(c.text, "TOUCH", touch), "AT", std::to_string(at));
          std::string source =
              "(let n zero)\n(def id (v) () v)\n"
              "(def touch (v) () (do " + replace(touch, "AT", std::to_string(at)) +
              " (< v 3)))\n"
              "(def main () () (do (id 0) " + u.open + "(while " + condition + " " + b.text + ")" + u.close +
              " (sys 2 32) (sys 1 n) (sys 2 10)))\n";
          rows.push_back({std::string("condition in ") + c.what + ", value " + u.what +
                              ", body " + b.what + ", at " + std::to_string(at),
                          source, nullptr, "", ""});
        }
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(WhileConditionHandsOver, HandOver,
                         testing::ValuesIn(while_condition_rows()), row_name);

}  // namespace
}  // namespace varlok::differential
