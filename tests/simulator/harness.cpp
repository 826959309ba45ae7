// The in-process helpers for the simulator's tests (see harness.h).
#include "tests/simulator/harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "common/big_stack.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"
#include "common/output.h"
#include "common/tokenizer.h"

namespace varlok::simulator::harness {

std::string fixture(const std::string& name) {
  return std::string(VARLOK_FIXTURE_DIR) + "/" + name;
}

Run run_varlok(const std::vector<std::string>& args, const std::string& input) {
  reset_simulator();
  std::vector<std::string> strings = {"varlok"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `strings`, so it must be complete before this loop; growing it later
  // could leave them dangling.
  for (std::string& s : strings) argv.push_back(s.data());
  // The closing null is not counted: the simulator gets strings.size() as its argument count.
  argv.push_back(nullptr);

  Run run{"", -1};
  StandardInput in(input);
  capture_output(&run.output);
  run_with_stack(kEvalStackBytes, [&] {
    run.status = run_simulator(static_cast<int>(strings.size()), argv.data());
  });
  // The capture was given the address of a local, so it ends before the function returns.
  capture_output(nullptr);
  return run;
}

TemporaryFile::TemporaryFile(const std::string& text)
    : path_(::testing::TempDir() + "varlok_objectXXXXXX") {
  // mkstemp replaces the six X's in path_ itself, so path() and the destructor name the file
  // really created.
  int fd = ::mkstemp(path_.data());
  if (fd < 0) throw std::runtime_error("cannot create " + path_);
  std::FILE* f = ::fdopen(fd, "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

TemporaryFile::~TemporaryFile() { std::remove(path_.c_str()); }

Evaluation evaluate_tree(Word tree) {
  Evaluation e;
  capture_output(&e.output);
  run_with_stack(kEvalStackBytes, [&] {
    try {
      e.value = evaluate(tree);
    } catch (const ProgramExit& exit) {
      // The value stays 0 here; exit_status tells this end from a tree that evaluated to 0.
      e.exit_status = exit.status;
    }
    // Reached after a value and after a ProgramExit alike, while e.output is still the capture's
    // target.
    flush_output();
  });
  capture_output(nullptr);
  return e;
}

Word Trees::pair(Word head, Word tail) {
  Word index = next_;
  Memory[index] = head;
  Memory[index + 1] = tail;
  next_ += 2;
  return index;
}

// From index 2, list({a, b}) puts b at 2 with tail 0 and a at 4 with tail 2, and returns 4. An
// empty list is 0 and takes no pair.
Word Trees::list(std::initializer_list<Word> elements) {
  // Pairs are made last element first, so each tail already exists.
  Word tail = 0;
  for (auto it = std::rbegin(elements); it != std::rend(elements); ++it) tail = pair(*it, tail);
  return tail;
}

Word Trees::op(int opcode, std::initializer_list<Word> args) { return op_with(opcode, 0, args); }

// The arguments are laid down first, so the operation's own pair has the highest index, and that
// index is returned.
Word Trees::op_with(int opcode, int operand, std::initializer_list<Word> args) {
  Word tail = list(args);
  return pair(make_instruction(opcode, operand), tail);
}

}  // namespace varlok::simulator::harness
