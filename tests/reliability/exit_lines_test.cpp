// The way out when the host refuses: an output that cannot be written (a
// file past the file size limit, a pipe whose reader has gone, a full
// device), a small stack, a small address space, no thread for the
// evaluation. Each run ends with its whole output, or with the one line that
// names the failure and status 1; never with a signal (SIGXFSZ, SIGPIPE,
// SIGSEGV, SIGABRT) and never with a sanitizer's report (status 99).
//
// A run that depends on where the system puts the stack (ASLR) is made
// several times.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/compiled_objects.h"
#include "tests/reliability/unprivileged_scratch.h"

namespace varlok::reliability {
namespace {

const std::string kPlainSimulator = PLAIN_VARLOK_PATH;
const std::string kPlainCompiler = PLAIN_VARLOKC_PATH;

// A listing of some 140 KB, more than a pipe holds, from a source below the
// limit of 49998 bytes.
std::string wide_source() { return long_source(24000); }

// Prints the numbers from 0 up: some 1.2 MB of output.
const char* const kLoudSource =
    "(def main () (i) (do (set i 0) (while (< i 200000) (do (sys 1 i) (set i (+ i 1))))))";
// Prints 7000 bytes, then divides by zero: its error line meets the limit.
const char* const kLoudThenDivision =
    "(def main () (i) (do (set i 0) (while (< i 1400) (do (sys 1 12345) (set i (+ i 1)))) "
    "(/ 1 0)))";
// A listing below 1 KiB and an object file above it: ten strings of 70.
std::string strings_source() {
  std::string source = "(def main () () (do";
  for (int k = 0; k < 10; ++k) source += " \"" + std::string(70, 'x') + "\"";
  return source + "))";
}

const char* const kDeepRecursion =
    "(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f 4998)))\n";

enum class Program { Compiler, Simulator };

struct ExitCase {
  const char* name;
  Program program;
  std::string source;  // compiled first for the simulator, the input for the compiler
  enum class Output { Captured, RegularFile, ReaderGone, Full } output;
  bool object_to_stdout;  // a.obj is a link to /dev/stdout
  std::vector<test_support::ResourceLimit> limits;
  bool plain;  // runs the plain optimised build (address space limits)
  int runs;
  // The only outcomes allowed: status 0 with the whole output, or status 1
  // with this line on standard error ("" where none is allowed).
  std::string line;
  bool may_succeed;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

constexpr unsigned long kOneKiB = 1;

std::vector<ExitCase> exit_cases() {
  using O = ExitCase::Output;
  const std::string listing_line = "varlokc: cannot write the listing\n";
  const std::string output_line = "varlok: cannot write standard output\n";
  return {
      {"ListingPastFileSizeLimit", Program::Compiler, wide_source(), O::RegularFile, false,
       {{RLIMIT_FSIZE, kOneKiB, 0}}, false, 1, listing_line, false},
      {"ObjectToStdoutPastFileSizeLimit", Program::Compiler, strings_source(), O::RegularFile,
       true, {{RLIMIT_FSIZE, kOneKiB, 0}}, false, 1, listing_line, false},
      {"OutputPastFileSizeLimit", Program::Simulator, kLoudSource, O::RegularFile, false,
       {{RLIMIT_FSIZE, kOneKiB, 0}}, false, 1, output_line, false},
      {"ErrorLinePastFileSizeLimit", Program::Simulator, kLoudThenDivision, O::RegularFile, false,
       {{RLIMIT_FSIZE, 4, 0}}, false, 1, output_line, false},
      {"ListingIntoPipeWithoutReader", Program::Compiler, wide_source(), O::ReaderGone, false,
       {}, false, 1, listing_line, false},
      {"OutputIntoPipeWithoutReader", Program::Simulator, kLoudSource, O::ReaderGone, false, {},
       false, 1, output_line, false},
      // A sanitizer build needs some times the stack of a plain one, so
      // the smallest stacks are tried on the plain build.
      {"ObjectUnderStack16", Program::Compiler, wide_source(), O::Captured, false,
       {{RLIMIT_STACK, 16, 0}}, true, 8, "", true},
      {"ObjectUnderStack20", Program::Compiler, wide_source(), O::Captured, false,
       {{RLIMIT_STACK, 20, 0}}, true, 8, "", true},
      {"ObjectUnderStack64", Program::Compiler, wide_source(), O::Captured, false,
       {{RLIMIT_STACK, 64, 0}}, false, 4, "", true},
      {"FullDeviceUnderStack64", Program::Simulator, kLoudSource, O::Full, false,
       {{RLIMIT_STACK, 64, 0}}, false, 4, output_line, false},
      {"FullDeviceUnderStack16Plain", Program::Simulator, kLoudSource, O::Full, false,
       {{RLIMIT_STACK, 16, 0}}, true, 20, output_line, false},
      {"HostMemoryUnderStack16", Program::Simulator, kDeepRecursion, O::Captured, false,
       {{RLIMIT_STACK, 16, 0}, {RLIMIT_AS, 16000, 16000}}, true, 20,
       "varlok: out of host memory\n", true},
  };
}

class ExitLines : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitLines, OneLineAndStatusOneOrTheWholeRun) {
  const ExitCase& c = GetParam();
  ScratchDirectory dir;
  ScratchDirectory outside;
  RunOptions options;
  options.limits = c.limits;
  std::string expected;  // standard output of a whole run
  std::string program;
  std::vector<std::string> args;
  std::string input;
  if (c.program == Program::Compiler) {
    program = c.plain ? kPlainCompiler : compiler_path();
    input = c.source;
    expected = compiled(c.source).listing;
    if (c.object_to_stdout) {
      ASSERT_EQ(::symlink("/dev/stdout", dir.file("a.obj").c_str()), 0);
      expected += compiled(c.source).object;
    }
  } else {
    program = c.plain ? kPlainSimulator : simulator_path();
    ASSERT_EQ(run_process(compiler_path(), {}, c.source, dir.path()).status, 0);
    args = {"a.obj"};
    expected = run_process(program, args, "", dir.path()).output;
  }
  switch (c.output) {
    case ExitCase::Output::Captured:
      break;
    case ExitCase::Output::RegularFile:
      options.output_path = outside.file("output");
      break;
    case ExitCase::Output::ReaderGone:
      options.output_reader_gone = true;
      break;
    case ExitCase::Output::Full:
      options.output_path = "/dev/full";
      break;
  }
  for (int run = 0; run < c.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ProcessResult r = run_process(program, args, input, dir.path(), options);
    const std::string output = c.output == ExitCase::Output::RegularFile
                                   ? read_file(outside.file("output"))
                                   : r.output;
    if (c.may_succeed && r.status == 0) {
      EXPECT_EQ(output, expected);
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_EQ(r.status, 1) << "128 + N is death by signal N";
      EXPECT_EQ(r.errors, c.line);
      EXPECT_EQ(expected.compare(0, output.size(), output), 0) << "not a part of the output";
    }
    if (c.program == Program::Compiler && c.may_succeed && r.status == 0) {
      EXPECT_EQ(read_file(dir.file("a.obj")), compiled(c.source).object);
    }
    if (c.program == Program::Compiler && !c.object_to_stdout && r.status != 0) {
      EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{})
          << "a failed listing leaves a.obj untouched";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExitLines, ::testing::ValuesIn(exit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Under a limit on the address space just large enough to start the
// compiler, the write of a.obj may be the first thing refused (its stream
// cannot be had), where the compiler is linked against shared libraries
// that take most of the memory. The limits swept take the compiler from not
// starting at all (killed by the system, or the loader's message and status
// 127, before any output) to a whole compile; on the way none ends with a
// signal once it has started.
TEST(ExitLines, CompilerUnderEveryAddressSpaceLimit) {
  const std::string source = wide_source();
  const Compiled whole = compiled(source);
  int written = 0;
  for (unsigned long kib = 2000; kib <= 10000; kib += 16) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    ScratchDirectory dir;
    RunOptions options;
    options.limits = {{RLIMIT_AS, kib, kib}};
    ProcessResult r = run_process(kPlainCompiler, {}, source, dir.path(), options);
    // Not started: nothing of the compiler's own came out.
    if ((r.status == 127 || r.status == 128 + SIGSEGV || r.status == 128 + SIGKILL) &&
        r.output.empty() && r.errors.rfind("varlokc:", 0) != 0) {
      continue;
    }
    if (r.status == 0) {
      ++written;
      EXPECT_EQ(r.output, whole.listing);
      EXPECT_EQ(read_file(dir.file("a.obj")), whole.object);
      continue;
    }
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, whole.listing + "error: cannot write a.obj\n");
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
  }
  EXPECT_GT(written, 0) << "no limit of the sweep gave the compile enough";
}

// With no thread to be had (the user may run one process only), a build
// that evaluates on a thread of its own says so in one line; one that
// evaluates on the main thread runs the program.
TEST(ExitLines, NoThreadForTheEvaluation) {
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(run_process(compiler_path(), {}, kShortSource, dir.path()).status, 0);
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  ASSERT_EQ(::chown(dir.file("a.obj").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  RunOptions options;
  options.unprivileged = true;
  options.max_processes = 1;
  // The leak check of a sanitizer build runs on a thread of its own at the
  // exit, which it cannot have either.
  const char* old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("ASAN_OPTIONS", (saved.empty() ? "detect_leaks=0" : saved + ":detect_leaks=0").c_str(), 1);
  std::vector<ProcessResult> results;
  for (const std::string& simulator : {simulator_path(), kPlainSimulator}) {
    results.push_back(run_process(simulator, {"a.obj"}, "", dir.path(), options));
  }
  if (old != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  for (const ProcessResult& r : results) {
    if (r.status == 0) {
      EXPECT_EQ(r.output, "42");
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_EQ(r.status, 1) << r.errors;
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "varlok: cannot reserve the evaluation stack\n");
    }
  }
}

}  // namespace
}  // namespace varlok::reliability
