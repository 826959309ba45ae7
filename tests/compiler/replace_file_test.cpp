// replace_file in-process: signals during the write, the file size limit,
// the length of a chain of symbolic links, and names that lead to one of the
// process's own descriptors.
//
// A case that can end the process runs in a child process of its own, which
// raises the signal or meets the limit from inside the write, while the
// temporary file exists beside the old one: the child must end as the signal
// ends a process (or report the failed write), and leave the old file and
// nothing else.
#include "compiler/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
constexpr const char* kNew = "the first half, the second half\n";

// Exit statuses of a child that did not end by a signal.
constexpr int kNoTemporaryFile = 3;
constexpr int kReturned = 4;
constexpr int kFailed = 5;

bool write_new(std::FILE* f) { return std::fputs(kNew, f) >= 0; }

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
  std::_Exit(ok ? kReturned : kFailed);
}

// Runs `body` in a forked child that leaves no core file, and returns the
// child's wait status (-1 when the fork fails).
int in_child(const std::function<void()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0);
    body();
    std::_Exit(kReturned);
  }
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return status;
}

// Replaces `object` in a child whose disposition for `signal` is
// `disposition`, raising the signal during the write.
int replace_in_child(const fs::path& object, int signal, void (*disposition)(int)) {
  return in_child([&] {
    std::signal(signal, disposition);
    replace_and_raise(object, signal);
  });
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Every signal whose default action ends the process, as a user, a shell, a
// timer or a resource limit sends it. SIGXFSZ fails the write instead.
struct SignalCase {
  int signal;
  bool ends;  // else the write fails and replace_file returns false
};

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGVTALRM,
                SIGPROF, SIGXCPU, SIGABRT, SIGIO, SIGPWR}) {
    cases.push_back({s, true});
  }
  cases.push_back({SIGRTMIN, true});
  cases.push_back({SIGRTMAX, true});
  cases.push_back({SIGXFSZ, false});
  return cases;
}

TEST(ReplaceFile, SignalDuringTheWriteLeavesTheOldFileAndNothingElse) {
  for (const SignalCase& c : signal_cases()) {
    SCOPED_TRACE(strsignal(c.signal));
    ScratchDirectory dir;
    const fs::path object = dir.file("a.obj");
    write_file(object, kOld);
    // As a user's shell leaves it, whatever the test runner does.
    int status = replace_in_child(object, c.signal, SIG_DFL);
    ASSERT_NE(status, -1) << "fork failed";
    if (c.ends) {
      ASSERT_TRUE(WIFSIGNALED(status)) << describe(status);
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << describe(status);
      EXPECT_EQ(WEXITSTATUS(status), kFailed);
    }
    EXPECT_EQ(read_file(object), kOld);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

// Where the signal is ignored (nohup, a background job), it stays ignored and
// the write completes.
TEST(ReplaceFile, IgnoredSignalStaysIgnored) {
  for (const SignalCase& c : signal_cases()) {
    SCOPED_TRACE(strsignal(c.signal));
    ScratchDirectory dir;
    const fs::path object = dir.file("a.obj");
    write_file(object, kOld);
    int status = replace_in_child(object, c.signal, SIG_IGN);
    ASSERT_NE(status, -1) << "fork failed";
    ASSERT_TRUE(WIFEXITED(status)) << describe(status);
    EXPECT_EQ(WEXITSTATUS(status), kReturned);
    EXPECT_EQ(read_file(object), kNew);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

volatile std::sig_atomic_t caught_signal = 0;
extern "C" void catch_signal(int signal) { caught_signal = signal; }

// Where the process catches the signal itself (a test harness's timer, a
// host that embeds the compiler), its handler gets it and the write goes on.
TEST(ReplaceFile, CaughtSignalStaysWithItsHandler) {
  for (const SignalCase& c : signal_cases()) {
    if (!c.ends) continue;
    SCOPED_TRACE(strsignal(c.signal));
    ScratchDirectory dir;
    const fs::path object = dir.file("a.obj");
    write_file(object, kOld);
    int status = in_child([&] {
      std::signal(c.signal, catch_signal);
      bool ok = replace_file(object.c_str(), [&](std::FILE* f) {
        std::fputs("the first half, ", f);
        std::raise(c.signal);
        std::fputs("the second half\n", f);
        return true;
      });
      std::_Exit(ok && caught_signal == c.signal ? kReturned : kFailed);
    });
    ASSERT_NE(status, -1) << "fork failed";
    ASSERT_TRUE(WIFEXITED(status)) << describe(status);
    EXPECT_EQ(WEXITSTATUS(status), kReturned);
    EXPECT_EQ(read_file(object), kNew);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

// Once the file is replaced, each signal has the action it had before.
TEST(ReplaceFile, HandlersAreRemovedAfterTheWrite) {
  ScratchDirectory dir;
  const fs::path object = dir.file("a.obj");
  struct sigaction custom {};
  custom.sa_handler = [](int) {};
  struct sigaction before_hup {};
  struct sigaction before_xfsz {};
  ASSERT_EQ(sigaction(SIGHUP, &custom, &before_hup), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &custom, &before_xfsz), 0);
  EXPECT_TRUE(replace_file(object.c_str(), write_new));
  struct sigaction after {};
  sigaction(SIGHUP, &before_hup, &after);
  EXPECT_EQ(after.sa_handler, custom.sa_handler);
  sigaction(SIGXFSZ, &before_xfsz, &after);
  EXPECT_EQ(after.sa_handler, custom.sa_handler);
  for (const SignalCase& c : signal_cases()) {
    if (c.signal == SIGHUP || c.signal == SIGXFSZ) continue;
    sigaction(c.signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << strsignal(c.signal);
  }
  sigset_t blocked;
  pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
  for (const SignalCase& c : signal_cases()) {
    EXPECT_EQ(sigismember(&blocked, c.signal), 0) << strsignal(c.signal) << " still held";
  }
  EXPECT_EQ(read_file(object), kNew);
}

// Under a file size limit of 0 the temporary file cannot take a byte: the
// write fails without SIGXFSZ ending the process, the temporary file goes and
// the old file (or no file) is left.
TEST(ReplaceFile, FileSizeLimitFailsTheWrite) {
  for (bool old_file : {true, false}) {
    SCOPED_TRACE(old_file ? "over an old file" : "a new file");
    ScratchDirectory dir;
    const fs::path object = dir.file("a.obj");
    if (old_file) write_file(object, kOld);
    int status = in_child([&] {
      struct rlimit limit {};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 0;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(kNoTemporaryFile);
      std::_Exit(replace_file(object.c_str(), write_new) ? kReturned : kFailed);
    });
    ASSERT_TRUE(WIFEXITED(status)) << describe(status);
    EXPECT_EQ(WEXITSTATUS(status), kFailed);
    if (old_file) {
      EXPECT_EQ(read_file(object), kOld);
      EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
    } else {
      EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
    }
  }
}

// The system follows 40 symbolic links in a row and refuses the 41st; the
// chain is written through exactly as far.
TEST(ReplaceFile, ChainOfLinksIsFollowedAsFarAsTheSystemFollowsIt) {
  for (int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    ScratchDirectory dir;
    write_file(dir.file("target"), kOld);
    std::string next = "target";
    for (int k = links - 1; k >= 0; --k) {
      std::string name = k == 0 ? "a.obj" : "link" + std::to_string(k);
      ASSERT_EQ(::symlink(next.c_str(), dir.file(name).c_str()), 0);
      next = name;
    }
    int fd = ::open(dir.file("a.obj").c_str(), O_RDONLY);
    const bool system_follows = fd >= 0;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(system_follows, links == 40);
    EXPECT_EQ(replace_file(dir.file("a.obj").c_str(), write_new), system_follows);
    EXPECT_EQ(read_file(dir.file("target")), system_follows ? kNew : kOld);
    EXPECT_EQ(directory_entries(dir.path()).size(), static_cast<std::size_t>(links) + 1);
  }
}

// --- Names of the process's own descriptors ----------------------------------------

// The other end of a descriptor under test, and what has reached it.
struct Descriptor {
  int fd = -1;    // the descriptor that a.obj names
  int peer = -1;  // the end to read (pipes, sockets), or -1 for a file
  std::string file;
};

std::string drain(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

struct DescriptorCase {
  std::string name;
  std::string link_folder;                            // the descriptor's number follows
  std::function<Descriptor(ScratchDirectory&)> open;  // the descriptor a.obj names
  bool written;
  std::string reached;  // what the other end holds afterwards
};

Descriptor pipe_descriptor(ScratchDirectory&) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  return {ends[1], ends[0], ""};
}

Descriptor socket_descriptor(ScratchDirectory&) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return {};
  return {ends[1], ends[0], ""};
}

// A file already written to, as a shell's `>>` leaves it.
Descriptor appended_file(ScratchDirectory& dir) {
  write_file(dir.file("log"), "written before\n");
  return {::open(dir.file("log").c_str(), O_WRONLY | O_APPEND), -1, dir.file("log")};
}

// A file opened for reading only: opening it for writing would empty it.
Descriptor read_only_file(ScratchDirectory& dir) {
  write_file(dir.file("source"), kOld);
  return {::open(dir.file("source").c_str(), O_RDONLY), -1, dir.file("source")};
}

std::vector<DescriptorCase> descriptor_cases() {
  const std::string whole = kNew;
  return {
      {"PipeThroughDevFd", "/dev/fd/", pipe_descriptor, true, whole},
      {"PipeThroughProcSelf", "/proc/self/fd/", pipe_descriptor, true, whole},
      {"SocketThroughProcSelf", "/proc/self/fd/", socket_descriptor, true, whole},
      {"SocketThroughThreadSelf", "/proc/thread-self/fd/", socket_descriptor, true, whole},
      {"FileKeepsWhatItHolds", "/dev/fd/", appended_file, true, "written before\n" + whole},
      {"ReadOnlyDescriptorIsRefused", "/proc/self/fd/", read_only_file, false, kOld},
  };
}

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class OwnDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(OwnDescriptor, IsWrittenWhereItStands) {
  const DescriptorCase& c = GetParam();
  ScratchDirectory dir;
  Descriptor d = c.open(dir);
  ASSERT_GE(d.fd, 0);
  const std::string link = c.link_folder + std::to_string(d.fd);
  ASSERT_EQ(::symlink(link.c_str(), dir.file("a.obj").c_str()), 0);
  struct stat before {};
  if (!d.file.empty()) {
    ASSERT_EQ(::stat(d.file.c_str(), &before), 0);
  }

  EXPECT_EQ(replace_file(dir.file("a.obj").c_str(), write_new), c.written);
  ::close(d.fd);
  if (d.peer >= 0) {
    EXPECT_EQ(drain(d.peer), c.reached);
    ::close(d.peer);
  } else {
    EXPECT_EQ(read_file(d.file), c.reached);
    struct stat after {};
    ASSERT_EQ(::stat(d.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written";
  }
  EXPECT_EQ(fs::read_symlink(dir.file("a.obj")).string(), link);
}

INSTANTIATE_TEST_SUITE_P(ReplaceFile, OwnDescriptor, ::testing::ValuesIn(descriptor_cases()),
                         [](const auto& info) { return info.param.name; });

// A descriptor that is not open is no file to write: opening it would fail.
TEST(ReplaceFile, DescriptorThatIsNotOpenIsRefused) {
  ScratchDirectory dir;
  int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string link = "/dev/fd/" + std::to_string(fd);
  ASSERT_EQ(::symlink(link.c_str(), dir.file("a.obj").c_str()), 0);
  EXPECT_FALSE(replace_file(dir.file("a.obj").c_str(), write_new));
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
}

}  // namespace
}  // namespace varlok::compiler
