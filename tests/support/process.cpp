// The process runner (see process.h).
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "tests/support/scratch_directory.h"

// Runs a program in a child process, with its standard streams redirected to files, and returns
// its output, errors and status. The parent prepares the paths, the arguments, the user ids and an
// open descriptor of the program before the fork. The child then redirects its streams, drops its
// privileges, changes directory and applies the limits, in that order, before it starts the
// program. A setup step that fails in the child ends it with status 126, and a failed start with
// 127, so callers see both as ordinary statuses.
extern char** environ;

namespace varlok::test_support {

namespace {

// Stack limits below this are tried with a small environment (run_process).
constexpr unsigned long kSmallStackKiB = 64;

// Appends an option to a sanitizer's option variable; later options win.
void add_sanitizer_option(const char* variable, const char* option) {
  const char* old = std::getenv(variable);
  // Options the caller has already set are kept, and the new one is joined on with a colon.
  std::string value = old != nullptr && *old != 0 ? std::string(old) + ":" + option : option;
  ::setenv(variable, value.c_str(), 1);
}

// Sets one limit in the child; false when the host refuses it.
bool apply_limit(const ResourceLimit& l) {
  struct rlimit r {};
  // The current limits are read first, so that a half given as 0 keeps its present value.
  if (::getrlimit(l.resource, &r) != 0) return false;
  if (l.hard_kib != 0) {
    r.rlim_max = static_cast<rlim_t>(l.hard_kib) * 1024;
    // The soft limit may not exceed the hard one, or setrlimit would fail, so it is lowered along
    // with it.
    if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > r.rlim_max) r.rlim_cur = r.rlim_max;
  }
  if (l.soft_kib != 0) r.rlim_cur = static_cast<rlim_t>(l.soft_kib) * 1024;
  return ::setrlimit(l.resource, &r) == 0;
}

}  // namespace

unsigned unprivileged_uid() {
  // A process that isn't root can't change its user, so its own id is the answer.
  if (::geteuid() != 0) return ::geteuid();
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

unsigned unprivileged_gid() {
  if (::geteuid() != 0) return ::getegid();
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_gid : 65534;
}

bool unprivileged_runs_possible() {
  if (::geteuid() != 0) return true;
  // Giving up root can't be undone, so it is tried in a child that exits at once.
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The groups go first and the user id last, because after setuid the process no longer has the
    // right to change its groups.
    bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(unprivileged_gid()) == 0 &&
                   ::setuid(unprivileged_uid()) == 0;
    ::_exit(dropped ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input, const std::string& directory) {
  return run_process(program, args, input, directory, RunOptions{});
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input, const std::string& directory,
                          const RunOptions& options) {
  // The streams live outside the working directory, so that the directory
  // holds only what the program itself leaves there.
  ScratchDirectory streams;
  std::string in_path = streams.file("stdin");
  std::string out_path = options.output_path.empty() ? streams.file("stdout") : options.output_path;
  const std::string err_path = streams.file("stderr");
  write_file(in_path, input);
  if (options.input == RunOptions::Input::Directory) in_path = streams.path();
  // An unprivileged user may not reach the program through the directories
  // above it, so it is started through a descriptor opened beforehand.
  int program_fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (program_fd < 0) throw std::runtime_error("cannot open " + program);
  const bool drop = options.unprivileged && ::geteuid() == 0;
  const uid_t uid = unprivileged_uid();
  const gid_t gid = unprivileged_gid();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A stack limit counts the environment and arguments the program starts
  // with, and the C library's start-up needs some of the rest before main.
  // Under the smallest limits the run gets only the sanitizers' settings, so
  // that what is tried is the program's own stack, not the size of the test
  // runner's environment (with some 6 KB of it, a 16 KiB stack ends the
  // start-up of any static program).
  bool small_stack = false;
  for (const ResourceLimit& l : options.limits) {
    if (l.resource == RLIMIT_STACK && l.soft_kib < kSmallStackKiB) small_stack = true;
  }
  std::vector<char*> child_environment;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(program_fd);
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0)
      ::_exit(126);
    if (options.input == RunOptions::Input::Closed) ::close(0);
    if (options.output_reader_gone) {
      int ends[2];
      if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0) ::_exit(126);
      ::close(ends[0]);
      ::close(ends[1]);
    }
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
      ::_exit(126);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    add_sanitizer_option("ASAN_OPTIONS", "exitcode=99");
    add_sanitizer_option("UBSAN_OPTIONS", "exitcode=99");
    add_sanitizer_option("LSAN_OPTIONS", "exitcode=99");
    if (small_stack) {
      for (char** e = environ; *e != nullptr; ++e) {
        std::string_view v(*e);
        if (v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") ||
            v.starts_with("LSAN_OPTIONS=")) {
          child_environment.push_back(*e);
        }
      }
      child_environment.push_back(nullptr);
    }
    for (const ResourceLimit& l : options.limits) {
      if (!apply_limit(l)) ::_exit(126);
    }
    if (options.max_processes != 0) {
      struct rlimit processes {};
      processes.rlim_cur = processes.rlim_max = options.max_processes;
      if (::setrlimit(RLIMIT_NPROC, &processes) != 0) ::_exit(126);
    }
    ::alarm(kProcessTimeLimitSeconds);
    ::fexecve(program_fd, argv.data(), small_stack ? child_environment.data() : environ);
    ::_exit(127);
  }
  ::close(program_fd);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ProcessResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  if (options.output_path.empty()) result.output = read_file(out_path);
  result.errors = read_file(err_path);
  return result;
}

}  // namespace varlok::test_support
