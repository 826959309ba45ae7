// Runs a built program as a separate process, the way a user runs it: the
// one process runner of every test suite.
//
// Standard input comes from a byte string; standard output and standard
// error are captured whole, in files outside the working directory, so that
// the directory holds only what the program itself leaves there. Sanitizer
// builds are told to leave with status 99 instead of 1 on a report, so that a
// report can never pass for one of our own error exits. A program still
// running after kProcessTimeLimitSeconds is stopped by SIGALRM, so that a
// fault that makes it loop fails the test instead of hanging it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varlok::test_support {

inline constexpr unsigned kProcessTimeLimitSeconds = 300;

struct ProcessResult {
  int status = -1;     // exit status; 128 + signal number when killed
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` with `args` (argv[0] is the program's path) in `directory`,
// with `input` on standard input. Throws std::runtime_error when the process
// cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input, const std::string& directory);

// A limit on the process's resources, as `ulimit` sets it: `resource` is
// RLIMIT_AS, RLIMIT_STACK and so on; a soft or hard value of 0 leaves that one
// as it is (a soft limit above a new hard one comes down to it).
struct ResourceLimit {
  int resource;
  unsigned long soft_kib;
  unsigned long hard_kib;
};

// Other ways to start a run: standard input that cannot be read, standard
// output into a given file (such as /dev/full) or into a pipe whose reader
// has gone, a user without the privileges of root, and limits on the
// resources.
struct RunOptions {
  enum class Input { Bytes, Directory, Closed };
  Input input = Input::Bytes;  // Bytes: the `input` string
  std::string output_path;     // empty: standard output is captured
  bool output_reader_gone = false;  // standard output is a pipe with no reader
  bool unprivileged = false;   // run as unprivileged_uid()
  // A stack limit below 64 KiB runs the program with only the sanitizers'
  // settings in its environment, which the limit counts too.
  std::vector<ResourceLimit> limits;
  unsigned long max_processes = 0;  // RLIMIT_NPROC (a count); 0: as it is
};
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input, const std::string& directory,
                          const RunOptions& options);

// The user and group that an unprivileged run uses: the nobody user when the
// tests run as root (who passes every permission check), else the current
// user. Files a test prepares for such a run must belong to them.
unsigned unprivileged_uid();
unsigned unprivileged_gid();
// False when the tests run as root but cannot give that up (a container
// without the capability to change users).
bool unprivileged_runs_possible();

}  // namespace varlok::test_support
