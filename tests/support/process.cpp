// The process runner (see process.h).
#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/scratch_directory.h"

namespace varlok::test_support {

namespace {

// Appends an option to a sanitizer's option variable; later options win.
void add_sanitizer_option(const char* variable, const char* option) {
  const char* old = std::getenv(variable);
  std::string value = old != nullptr && *old != 0 ? std::string(old) + ":" + option : option;
  ::setenv(variable, value.c_str(), 1);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input, const std::string& directory) {
  ScratchDirectory streams;
  const std::string in_path = streams.file("stdin");
  const std::string out_path = streams.file("stdout");
  const std::string err_path = streams.file("stderr");
  write_file(in_path, input);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0)
      ::_exit(126);
    add_sanitizer_option("ASAN_OPTIONS", "exitcode=99");
    add_sanitizer_option("UBSAN_OPTIONS", "exitcode=99");
    add_sanitizer_option("LSAN_OPTIONS", "exitcode=99");
    ::alarm(kProcessTimeLimitSeconds);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ProcessResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.output = read_file(out_path);
  result.errors = read_file(err_path);
  return result;
}

}  // namespace varlok::test_support
