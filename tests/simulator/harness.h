// In-process helpers for the simulator's tests: run the whole simulator on an
// object file, or evaluate one tree built directly in Memory, with a given
// standard input and the output captured.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/bounds.h"
#include "common/standard_streams.h"
#include "common/word.h"

namespace varlok::simulator::harness {

// Path of a file in tests/fixtures.
std::string fixture(const std::string& name);

struct Run {
  std::string output;
  int status;
};

// Runs the simulator in process as `varlok args...` from its start state, on
// the large evaluation stack, with `input` as standard input. The machine's
// state stays as the run left it, for inspection.
Run run_varlok(const std::vector<std::string>& args, const std::string& input = "");

// A file holding `text` in the temporary directory while it lives.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& text);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes `text` the rest of standard input while it lives.
class StandardInput {
 public:
  explicit StandardInput(const std::string& text) : text_(text), input_(text_) {}

 private:
  std::string text_;
  ScopedInput input_;
};

struct Evaluation {
  Word value = 0;
  std::string output;
  std::optional<int> exit_status;  // set when the evaluation ended the program
};

// evaluate(tree) on the large evaluation stack. The machine is not reset
// first, so a test prepares Memory, SP, FP and heap_top (and standard input)
// itself.
Evaluation evaluate_tree(Word tree);

// Builds code trees in Memory, pair by pair from an even start index.
class Trees {
 public:
  explicit Trees(Word first_pair = 2) : next_(first_pair) {}
  Word pair(Word head, Word tail);
  Word list(std::initializer_list<Word> elements);
  // An operation pair: the instruction word, then the argument list.
  Word op(int opcode, std::initializer_list<Word> args);
  Word op_with(int opcode, int operand, std::initializer_list<Word> args);
  Word next() const { return next_; }

 private:
  Word next_;
};

inline Word lit(int n) { return make_instruction(OpLit, n); }
inline Word word_of(int opcode, int operand = 0) { return make_instruction(opcode, operand); }

}  // namespace varlok::simulator::harness
