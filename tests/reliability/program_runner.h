// Runs the built programs as separate processes, the way users run them.
//
// Every test works in a scratch directory of its own, so that the object
// file the compiler writes there never meets another test's (ctest -j).
// Standard input comes from a byte string; standard output and standard
// error are captured whole. Sanitizer builds are told to leave with status
// 99 instead of 1 on a report, so that a report can never pass for one of our
// own error exits; standard error must stay empty in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varlok::reliability {

// A directory created for one test and removed with its contents afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;     // exit status; 128 + signal number when killed
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` with `args` in `directory`, `input` on standard input.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::string& directory);

// Other ways to start a run: standard input that cannot be read, standard
// output into a given file (such as /dev/full), and a user without the
// privileges of root.
struct RunOptions {
  enum class Input { Bytes, Directory, Closed };
  Input input = Input::Bytes;  // Bytes: the `input` string
  std::string output_path;     // empty: standard output is captured
  bool unprivileged = false;   // run as unprivileged_uid()
};
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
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

// The paths of the built programs.
const std::string& compiler_path();
const std::string& simulator_path();

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
// The names of the entries of a directory, sorted.
std::vector<std::string> directory_entries(const std::string& path);

}  // namespace varlok::reliability
