// What the tables of paths compare (handover_test.cpp, limits_test.cpp,
// joined_push_test.cpp): one object file through both evaluators, and the
// edits of an object file's pair lines that put a form where a source
// cannot (a store into a code word, a call of a non-function, an address at
// Memory's end).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bounds.h"
#include "tests/differential/dual_run.h"

namespace varlok::differential {

struct Compared {
  RunResult reference;
  RunResult fast;
};

Compared compare_object(const std::string& object, const std::string& input,
                        std::int64_t step_limit = kStepLimit);

// An object file as text, one pair per line (as varlokc writes it).
class ObjectText {
 public:
  explicit ObjectText(const std::string& text);

  std::string text() const;
  int last_pair() const { return last_pair_; }
  // The pair whose head is the instruction (opcode, operand) as the file
  // holds it; -1 unless exactly one pair has it.
  int find_head(int opcode, std::int64_t operand) const;
  // The pairs whose head is an instruction with this opcode, in file order.
  std::vector<int> heads_with(int opcode) const;
  std::vector<int> heads_with(int opcode, std::int64_t operand) const;
  // The head of pair `index` as a link to a pair (a head that is not an
  // instruction), and its tail; -1 when there is no such pair or link.
  std::int64_t link(int index) const;
  std::int64_t tail(int index) const;
  void set_tail(int index, std::int64_t tail);
  // Makes the head of pair `index` the instruction (opcode, operand).
  void set_head(int index, int opcode, std::int64_t operand);
  // Makes the head of pair `index` a link to the pair `to`.
  void set_link(int index, std::int64_t to);
  // Makes the word the run evaluates first (the header's entry) `entry`.
  void set_entry(std::int64_t entry);
  // The file operand of ld, st, ldy or sty that the loader relocates to the
  // Memory index `index`.
  std::int64_t data_operand_for(std::int64_t index) const;

 private:
  struct Pair {
    int index;
    int flag;
    int opcode;
    std::int64_t operand;
    std::int64_t tail;
  };
  std::string header_;
  std::vector<Pair> pairs_;
  std::string rest_;  // the data and symbol sections
  int last_pair_ = 0;
};

// Compiles `source` into `object`; false (and a test failure) when it does
// not compile.
bool compile_to(const std::string& source, const std::string& object);

// The instruction word (opcode, operand) as an expression of the language,
// for a program that writes code (literals cannot have bit 31 set).
std::string instruction_expression(int opcode, int operand);

// One row of a table: a program, compiled and edited when the row runs (not
// when the tests are listed).
struct Row {
  std::string name;
  std::string source;  // a source, or an object file's text when `object`
  std::function<void(ObjectText&)> edit = nullptr;
  std::string input = "";
  std::string expected = "";  // the reference walk's output, when stated
  bool object = false;
  bool every_limit = true;  // also at every step limit (long runs: near each end)
};

// A test name made of the row's name.
std::string test_name(const std::string& text);

// Compiles a source into an object text, then edits it; "" when it does
// not compile.
std::string object_of(const std::string& source,
                      const std::function<void(ObjectText&)>& edit = nullptr);

// Compares both evaluators on the row's whole run and (every_limit) at every
// step limit up to its end, or the first and the last 100 of a longer run;
// checks the reference walk's output when the row states it.
void expect_same_everywhere(const Row& row);

}  // namespace varlok::differential
