// The comparison of varlokc with the self-hosted compiler (see
// selfhost_runner.h), on the suites' shared process runner.
#include "tests/selfhost/selfhost_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/built_programs.h"
#include "tests/support/process.h"
#include "tests/support/scratch_directory.h"

namespace varlok::selfhost {

using test_support::compiler_path;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::run_process;
using test_support::ScratchDirectory;
using test_support::simulator_path;

// Runs both compilers as child processes and compares the texts they produce. The self-hosted
// compiler's object file is built on first use in a static scratch directory, so it stays in place
// for later calls until the process ends. compile_with_both turns varlokc's result into the text
// the self-host should print, then runs the simulator on that object file with the same source.
// expect_agreement checks the two texts against each other.
const std::string& selfhost_object_path() {
  static ScratchDirectory dir;
  static const std::string path = [] {
    ProcessResult r = run_process(compiler_path(), {}, read_file(SELFHOST_SOURCE), dir.path());
    // Throwing leaves the static path uninitialized, so the next call compiles again.
    if (r.status != 0) throw std::runtime_error("varlokc refused selfhost/compiler.vl:\n" + r.output);
    return dir.file("a.obj");
  }();
  return path;
}

std::string selfhost_object() { return read_file(selfhost_object_path()); }

std::string run_selfhost(const std::string& object, std::string_view source) {
  ScratchDirectory dir;
  return run_process(simulator_path(), {object}, source, dir.path()).output;
}

std::string selfhost_error_line(const std::string& varlokc_line) {
  if (varlokc_line.rfind("error: token too long at line ", 0) == 0) return "error: token too long\n";
  return varlokc_line + " \n";
}

void expect_agreement(std::string_view source) {
  Outcome o = compile_with_both(source);
  EXPECT_EQ(o.selfhost, o.expected) << "varlokc status " << o.varlokc_status;
  EXPECT_EQ(o.selfhost_errors, "");
}

Outcome compile_with_both(std::string_view source) {
  Outcome outcome;
  {
    ScratchDirectory dir;
    ProcessResult r = run_process(compiler_path(), {}, source, dir.path());
    outcome.varlokc_status = r.status;
    if (r.status == 0) {
      outcome.expected = read_file(dir.file("a.obj"));
    } else {
      // The error line is the last line; the listing before it is not the
      // self-host's business.
      std::string out = r.output;
      // The final newline must go first, or rfind would stop at it and yield an empty line.
      // "main\nerror: x\n" gives "error: x"; output of a single line is taken whole.
      if (!out.empty() && out.back() == '\n') out.pop_back();
      std::size_t newline = out.rfind('\n');
      outcome.expected = selfhost_error_line(newline == std::string::npos ? out : out.substr(newline + 1));
    }
  }
  ScratchDirectory dir;
  ProcessResult r = run_process(simulator_path(), {selfhost_object_path()}, source, dir.path());
  outcome.selfhost = r.output;
  outcome.selfhost_errors = r.errors;
  return outcome;
}

}  // namespace varlok::selfhost
