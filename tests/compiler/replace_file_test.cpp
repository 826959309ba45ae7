// Signals while replace_file writes its temporary file. Each case runs in a
// child process of its own, which raises the signal from inside the write,
// while the temporary file exists beside the old one: the child must end as
// the signal ends a process, and leave the old file and nothing else.
#include "compiler/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

namespace varlok::compiler {
namespace {

namespace fs = std::filesystem;
using test_support::directory_entries;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

constexpr const char* kOld = "the old object file\n";

// Exit statuses of a child that did not get as far as the signal.
constexpr int kNoTemporaryFile = 3;
constexpr int kReturned = 4;

// In the child: replace `path`, raising `signal` halfway through the text,
// once the temporary file is there to be seen.
[[noreturn]] void replace_and_raise(const fs::path& path, int signal) {
  bool ok = replace_file(path.c_str(), [&](std::FILE* f) {
    std::fputs("the first half, ", f);
    std::fflush(f);
    bool temporary = false;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      temporary = temporary || e.path().filename().string().rfind("a.obj.", 0) == 0;
    if (!temporary) std::_Exit(kNoTemporaryFile);
    std::raise(signal);
    std::fputs("the second half\n", f);
    return true;
  });
  std::_Exit(ok ? kReturned : kReturned + 1);
}

int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return status;
}

// Replaces `object` in a forked child whose disposition for `signal` is
// `disposition`, and returns the child's wait status.
int replace_in_child(const fs::path& object, int signal, void (*disposition)(int)) {
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(signal, disposition);
    replace_and_raise(object, signal);
  }
  return child < 0 ? -1 : wait_for(child);
}

TEST(ReplaceFile, SignalDuringTheWriteRemovesTheTemporaryFileAndEndsTheProcess) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDirectory dir;
    const fs::path object = dir.file("a.obj");
    write_file(object, kOld);
    // As a user's shell leaves it, whatever the test runner does.
    int status = replace_in_child(object, signal, SIG_DFL);
    ASSERT_NE(status, -1) << "fork failed";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(read_file(object), kOld);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

// Where the signal is ignored (nohup, a background job), it stays ignored and
// the write completes.
TEST(ReplaceFile, IgnoredSignalStaysIgnored) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDirectory dir;
    const fs::path object = dir.file("a.obj");
    write_file(object, kOld);
    int status = replace_in_child(object, signal, SIG_IGN);
    ASSERT_NE(status, -1) << "fork failed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kReturned);
    EXPECT_EQ(read_file(object), "the first half, the second half\n");
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

// Once the file is replaced, each signal has the action it had before.
TEST(ReplaceFile, HandlersAreRemovedAfterTheWrite) {
  ScratchDirectory dir;
  const fs::path object = dir.file("a.obj");
  struct sigaction custom {};
  custom.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGHUP, &custom, &before), 0);
  EXPECT_TRUE(replace_file(object.c_str(), [](std::FILE* f) { return std::fputs("x", f) >= 0; }));
  struct sigaction after {};
  sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, custom.sa_handler);
  for (int signal : {SIGINT, SIGTERM}) {
    sigaction(signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << strsignal(signal);
  }
  EXPECT_EQ(read_file(object), "x");
}

}  // namespace
}  // namespace varlok::compiler
