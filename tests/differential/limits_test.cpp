// The bounds every evaluation is held to, on every path of the fast
// evaluator, each compared with the reference walk; one table per bound.
//
// - The evaluation-depth bound ("evaluation too deep"): met after a
//   hand-over at different levels of a recursion, through nested code, and
//   through a call whose target is not a function (which builds no frame,
//   so the stack never stops the recursion first).
// - Memory's bounds on every form that reads or writes a word: ld, st, ldy,
//   sty, get, put, ldx and stx at the first word outside Memory and the last
//   inside, in each position a form can take (a statement, a pure operand, a
//   condition, a call's argument); the indexed forms also by their computed
//   index; and a call whose target lies outside the pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/opcodes.h"
#include "tests/differential/compare.h"

namespace varlok::differential {
namespace {

class Bound : public testing::TestWithParam<Row> {};

TEST_P(Bound, SameAsTheReferenceWalk) { expect_same_everywhere(GetParam()); }

std::string row_name(const testing::TestParamInfo<Row>& info) {
  return test_name(info.param.name);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const char kTooDeep[] = "error: evaluation too deep\n";

// f's definition pair: the last but one fun pair with header operand (0
// arguments, 0 slots) in the file, since f comes right before main.
int definition_of_f(const ObjectText& t) {
  std::vector<int> funs = t.heads_with(OpFun, 0);
  return funs.size() < 2 ? -1 : funs[funs.size() - 2];
}

// --- The evaluation-depth bound ---------------------------------------------

// f recurses for ever; its header is made one parameter and no slots (which
// the compiler never writes), so that its frame takes no stack word and only
// the depth bound stops it. At level `at` f rewrites word 2 (id's body,
// compiled by main's first call) with its own value: every evaluation in
// progress, down to main, is handed over to the reference walk there, which
// goes on recursing. Level 0 never comes: no hand-over.
std::vector<Row> depth_after_hand_over_rows() {
  const std::string step = "(do (set g (+ g 1)) (if (= g AT) (setv zero 2 (vec zero 2))) ";
  std::string nest;
  for (int k = 0; k < 300; ++k) nest += k % 2 == 0 ? "(+ 1 " : "(do 0 ";
  struct Body {
    const char* what;
    std::string text;
  };
  const Body bodies[] = {
      {"a do", step + "(f))"},
      {"an operator", "(+ " + step + "0) (f))"},
      {"an if", "(if " + step + "1) (f))"},
      {"a call's argument", "(id " + step + "(f)))"},
      {"nested code", nest + step + "(f))" + std::string(300, ')')},
      // The store in a callee that returns: its caller goes on in the
      // reference walk at its own depth.
      {"a callee's store", "(do (set g (+ g 1)) (touch) (f))"},
      {"a callee's store in nested code",
       nest + "(do (set g (+ g 1)) (touch) (f))" + std::string(300, ')')},
  };
  std::vector<Row> rows;
  for (const Body& b : bodies) {
    for (int at : {0, 1, 2, 1000, 30000}) {
      std::string source = "(let zero g)\n(def id (v) () v)\n"
                           "(def touch () () (if (= g AT) (setv zero 2 (vec zero 2))))\n"
                           "(def f () () " + b.text + ")\n(def main () () (do (id 0) (f)))\n";
      source = replaced(source, "AT", std::to_string(at));
      auto edit = [](ObjectText& t) {
        int f = definition_of_f(t);
        ASSERT_GE(f, 0);
        t.set_head(f, OpFun, 1 << 8);  // one parameter, no slots
      };
      rows.push_back({std::string("recursion through ") + b.what + ", hand-over at level " +
                          std::to_string(at),
                      source, edit, "", kTooDeep, false, false});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(DepthAfterHandOver, Bound, testing::ValuesIn(depth_after_hand_over_rows()),
                         row_name);

// f's call of itself is pointed at f's body node, so that (f) evaluates the
// body where it stands: no fun header, no frame, one level of depth more on
// each round. Also with a hand-over at level `at` on the way down, and with
// the body inside 300 levels of nesting.
std::vector<Row> depth_through_non_function_rows() {
  struct Body {
    const char* what;
    std::string text;
  };
  std::string nest;
  for (int k = 0; k < 300; ++k) nest += k % 3 == 0 ? "(+ 1 " : k % 3 == 1 ? "(do 0 " : "(id ";
  const Body bodies[] = {
      {"an operator", "(+ 1 (f))"},
      {"a do", "(do 0 (f))"},
      {"an if", "(if 1 (f) 0)"},
      {"a first operand", "(- (f) 1)"},
      {"a call's argument", "(id (f))"},
      {"a hand-over", "(do (set g (+ g 1)) (if (= g 500) (setv zero 2 (vec zero 2))) (f))"},
      {"nested code", nest + "(f)" + std::string(300, ')')},
  };
  std::vector<Row> rows;
  for (const Body& b : bodies) {
    std::string source = "(let zero g)\n(def id (v) () v)\n(def f () () " + b.text +
                         ")\n(def main () () (do (id 0) (f)))\n";
    auto edit = [](ObjectText& t) {
      int f = definition_of_f(t);
      ASSERT_GE(f, 0);
      std::int64_t body = t.link(static_cast<int>(t.tail(f)));
      ASSERT_GT(body, 0);
      // f's own call comes first in the file, main's last.
      std::vector<int> calls = t.heads_with(OpCall, f);
      ASSERT_EQ(calls.size(), 2u);
      t.set_head(calls.front(), OpCall, body);
    };
    rows.push_back({std::string("call of a non-function through ") + b.what, source, edit, "",
                    kTooDeep, false, false});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(DepthThroughNonFunction, Bound,
                         testing::ValuesIn(depth_through_non_function_rows()), row_name);

// --- Memory's bounds on every form --------------------------------------------

// The positions a form can take; F is the form.
struct Position {
  const char* what;
  const char* text;
};
const Position kPositions[] = {
    {"a statement", "(do F (sys 1 7))"},
    {"a pure operand", "(sys 1 (+ F 1))"},
    {"a condition", "(sys 1 (if F 1 2))"},
    {"a loop condition", "(while (= F 99) (sys 1 7))"},
    {"a call's argument", "(sys 1 (id (+ 5 0) F))"},
    {"a leaf argument after a leaf", "(sys 1 (id 5 F))"},
};

// Each form on the global g or the local x, its address (global) or
// distance below main's frame pointer (local, 100002) edited to one at
// Memory's edge. Main writes 5 into Memory[109999] first, so that a read
// there is not 0.
std::vector<Row> form_address_rows() {
  struct Form {
    const char* name;
    const char* text;
    int opcode;
    bool global;
  };
  const Form forms[] = {
      {"ld", "g", OpLd, true},         {"st", "(set g 3)", OpSt, true},
      {"ldy", "(vec g 1)", OpLdy, true}, {"sty", "(setv g 1 3)", OpSty, true},
      {"get", "x", OpGet, false},      {"put", "(set x 3)", OpPut, false},
      {"ldx", "(vec x 1)", OpLdx, false}, {"stx", "(setv x 1 3)", OpStx, false},
  };
  struct Address {
    const char* what;
    std::int64_t global;  // Memory index
    std::int64_t local;   // distance below FP = 100002
  };
  const Address addresses[] = {
      {"the last word", 109999, 100002},       // local: Memory[0]
      {"the first word outside", 110000, 100003},  // local: Memory[-1]
      {"the largest operand", (1 << 24) - 1, (1 << 24) - 1},
  };
  std::vector<Row> rows;
  for (const Form& f : forms) {
    for (const Position& p : kPositions) {
      for (const Address& a : addresses) {
        std::string source =
            "(let zero g)\n(def id (a b) (c) b)\n(def main () (x) (do (setv zero 109999 5) " +
            replaced(p.text, "F", f.text) + " (sys 2 10)))\n";
        std::int64_t target = f.global ? a.global : a.local;
        bool global = f.global;
        int opcode = f.opcode;
        auto edit = [opcode, global, target](ObjectText& t) {
          // g is data word 1 (after zero), x the local at distance 1.
          std::vector<int> heads = t.heads_with(opcode, 1);
          ASSERT_EQ(heads.size(), 1u) << opcode;
          t.set_head(heads.front(), opcode, global ? t.data_operand_for(target) : target);
        };
        rows.push_back({std::string(f.name) + " at " + a.what + " as " + p.what, source, edit});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(FormAddress, Bound, testing::ValuesIn(form_address_rows()), row_name);

// The indexed forms by their computed index: the base (g, or x) is set to
// 109990 or 0 and the index makes base + index -1, 0, 109999 or 110000.
std::vector<Row> computed_index_rows() {
  struct Form {
    const char* name;
    const char* text;  // B is the base variable, I the index
  };
  const Form forms[] = {
      {"ldy", "(vec g I)"}, {"sty", "(setv g I 3)"}, {"ldx", "(vec x I)"}, {"stx", "(setv x I 3)"},
  };
  struct Index {
    const char* what;
    int base;
    const char* index;
  };
  const Index indexes[] = {
      {"-1", 0, "(- 0 1)"}, {"0", 0, "0"}, {"109999", 109990, "9"}, {"110000", 109990, "10"},
  };
  std::vector<Row> rows;
  for (const Form& f : forms) {
    for (const Position& p : kPositions) {
      for (const Index& i : indexes) {
        std::string form = replaced(f.text, "I", i.index);
        std::string source = "(let zero g)\n(def id (a b) (c) b)\n(def main () (x) (do (set g " +
                             std::to_string(i.base) + ") (set x " + std::to_string(i.base) +
                             ") " + replaced(p.text, "F", form) + " (sys 2 10)))\n";
        rows.push_back({std::string(f.name) + " at index " + i.what + " as " + p.what, source});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(ComputedIndex, Bound, testing::ValuesIn(computed_index_rows()), row_name);

// A call whose target lies outside the pairs, in each position. Target 0
// yields 0; 99999 is an odd index still inside the pairs; from 100000 on the
// reference walk's first read of the target is out of bound. Before c is
// compiled, main pushed a fun header word at 100002, the target of one row.
std::vector<Row> call_target_rows() {
  const std::int64_t targets[] = {0, 99998, 99999, 100000, 100002, 109999, 110000, (1 << 24) - 1};
  std::vector<Row> rows;
  for (const Position& p : kPositions) {
    for (std::int64_t target : targets) {
      std::string source = "(def id (a b) (c) b)\n(def h (a) () 0)\n(def f () () 4)\n"
                           "(def c () () " + replaced(p.text, "F", "(f)") + ")\n"
                           "(def main () () (do (h " + instruction_expression(OpFun, 257) +
                           ") (c) (sys 2 10)))\n";
      auto edit = [target](ObjectText& t) {
        std::vector<int> funs = t.heads_with(OpFun, 0);
        ASSERT_EQ(funs.size(), 3u);  // f, c and main
        std::vector<int> calls = t.heads_with(OpCall, funs.front());
        ASSERT_EQ(calls.size(), 1u);
        t.set_head(calls.front(), OpCall, target);
      };
      rows.push_back({"call of " + std::to_string(target) + " as " + p.what, source, edit});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(CallTarget, Bound, testing::ValuesIn(call_target_rows()), row_name);

}  // namespace
}  // namespace varlok::differential
