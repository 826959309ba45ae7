// varlokc's a.obj by the kind of file it is, and what of the old one the new
// one keeps.
//
// - Kinds: a FIFO, a device, and a link to either are opened and written as
//   they are; none is ever replaced by a regular file, and nothing is left
//   beside them. The devices are nodes of the test's own (a copy of the
//   null device), so that a fault that renames over one harms no device of
//   the system's.
// - Owner, group and mode: the new a.obj gets the old one's permission bits,
//   and its owner and group wherever the user may set them: root keeps every
//   combination of owner and group; a user keeps the group only where it is
//   the user's own.
// - Signals: a compile that writes a.obj in place and is ended by SIGTERM at
//   the moment it holds the file leaves either the old object or the new
//   one, never a mix of both.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/compiled_objects.h"
#include "tests/reliability/unprivileged_scratch.h"

extern char** environ;

namespace varlok::reliability {
namespace {

// --- Kinds of file -------------------------------------------------------------

enum class Kind { Fifo, Device };

struct KindCase {
  const char* name;
  Kind kind;
  bool through_link;  // a.obj is a link to the FIFO or device in a folder "to"
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindOfFile : public ::testing::TestWithParam<KindCase> {};

mode_t kind_bits(Kind kind) { return kind == Kind::Fifo ? S_IFIFO : S_IFCHR; }

TEST_P(KindOfFile, IsWrittenAsItIsNeverReplaced) {
  const KindCase& c = GetParam();
  const Compiled expected = compiled(kShortSource);
  ScratchDirectory dir;
  std::string file = dir.file("a.obj");
  if (c.through_link) {
    ASSERT_EQ(::mkdir(dir.file("to").c_str(), 0755), 0);
    file = dir.file("to/file");
    ASSERT_EQ(::symlink("to/file", dir.file("a.obj").c_str()), 0);
  }
  if (c.kind == Kind::Fifo) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  } else if (::mknod(file.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "a device node needs root with the right to make one: " << std::strerror(errno);
  }
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The FIFO's reader is there before the compile, so that its open does
  // not wait; the small object file fits the FIFO's buffer.
  int reader = c.kind == Kind::Fifo ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
  if (c.kind == Kind::Fifo) {
    ASSERT_GE(reader, 0);
  }

  ProcessResult r = run_process(compiler_path(), {}, kShortSource, dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, expected.listing);
  EXPECT_EQ(r.errors, "");
  if (c.kind == Kind::Fifo) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(reader);
    EXPECT_EQ(got, expected.object);
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, kind_bits(c.kind)) << "replaced by another kind of file";
  EXPECT_EQ(after.st_ino, before.st_ino);
  if (c.through_link) {
    struct stat link {};
    ASSERT_EQ(::lstat(dir.file("a.obj").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"a.obj", "to"}));
    EXPECT_EQ(directory_entries(dir.file("to")), std::vector<std::string>{"file"});
  } else {
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectFile, KindOfFile,
                         ::testing::Values(KindCase{"Fifo", Kind::Fifo, false},
                                           KindCase{"LinkToAFifo", Kind::Fifo, true},
                                           KindCase{"Device", Kind::Device, false},
                                           KindCase{"LinkToADevice", Kind::Device, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Owner, group and mode -------------------------------------------------------

struct OwnerCase {
  const char* name;
  bool unprivileged;      // the compile runs as the unprivileged user, else as root
  bool owner_is_user;     // the old a.obj's owner: the unprivileged user, else root
  bool group_is_user;     // its group: the unprivileged user's, else root's (0)
  mode_t mode;
  bool group_kept;        // the new a.obj has the old group (else the user's)
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class OldOwnerAndMode : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OldOwnerAndMode, AreKeptWhereTheUserMaySetThem) {
  const OwnerCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "files of root and of another user need root";
  ScratchDirectory dir;
  if (c.unprivileged) {
    if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  }
  const uid_t uid = c.owner_is_user ? unprivileged_uid() : 0;
  const gid_t gid = c.group_is_user ? unprivileged_gid() : 0;
  write_file(dir.file("a.obj"), "an object file of an earlier run\n");
  ASSERT_EQ(::chown(dir.file("a.obj").c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(dir.file("a.obj").c_str(), c.mode), 0);
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("a.obj").c_str(), &before), 0);
  RunOptions options;
  options.unprivileged = c.unprivileged;
  ProcessResult r = run_process(compiler_path(), {}, kShortSource, dir.path(), options);
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  struct stat after {};
  ASSERT_EQ(::stat(dir.file("a.obj").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced through a temporary file";
  EXPECT_EQ(after.st_mode & 07777, c.mode);
  EXPECT_EQ(after.st_uid, c.unprivileged ? unprivileged_uid() : uid);
  EXPECT_EQ(after.st_gid, c.group_kept ? gid : unprivileged_gid());
  EXPECT_EQ(read_file(dir.file("a.obj")), compiled(kShortSource).object);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
}

INSTANTIATE_TEST_SUITE_P(
    ObjectFile, OldOwnerAndMode,
    ::testing::Values(
        // Root may give the new file any owner and group.
        OwnerCase{"RootKeepsRootAndRoot", false, false, false, 0640, true},
        OwnerCase{"RootKeepsUserAndRoot", false, true, false, 0604, true},
        OwnerCase{"RootKeepsRootAndUser", false, false, true, 0660, true},
        OwnerCase{"RootKeepsUserAndUser", false, true, true, 0600, true},
        // A user may keep only a group of the user's own; the file becomes
        // the user's.
        OwnerCase{"UserKeepsUserAndUser", true, true, true, 0640, true},
        OwnerCase{"UserGetsOwnGroupForRoot", true, true, false, 0664, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Signals during an in-place write --------------------------------------------

// Whether process `pid` holds a lock on a whole file (a line of /proc/locks).
bool holds_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string owner = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") == std::string::npos && line.find(owner) != std::string::npos) return true;
  }
  return false;
}

// Compiles in a folder that allows no new file, so that a.obj is written in
// place, and sends SIGTERM as soon as the compile holds its lock on a.obj:
// the signal waits for the end of the write. Many times, from an old object
// that differs from the new one all along (and is longer), so that a write
// cut anywhere shows.
TEST(ObjectFile, EndedDuringTheInPlaceWriteLeavesTheOldOrTheNewObject) {
  const Compiled old = compiled(long_source(12000, '7'));
  const Compiled now = compiled(long_source(11000, '1'));
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  ScratchDirectory streams;
  write_file(streams.file("source"), long_source(11000, '1'));
  int program = ::open(compiler_path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  int ended_by_signal = 0;
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ::chmod(dir.path().c_str(), 0755);
    write_file(dir.file("a.obj"), old.object);
    ASSERT_EQ(::chown(dir.file("a.obj").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int in = ::open(streams.file("source").c_str(), O_RDONLY);
      int null = ::open("/dev/null", O_WRONLY);
      if (in < 0 || null < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
        ::_exit(126);
      if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid()) != 0 ||
          ::setuid(unprivileged_uid()) != 0 || ::chdir(dir.path().c_str()) != 0)
        ::_exit(126);
      ::alarm(test_support::kProcessTimeLimitSeconds);
      char* argv[] = {const_cast<char*>("varlokc"), nullptr};
      ::fexecve(program, argv, environ);
      ::_exit(127);
    }
    int status = 0;
    bool ended = false;
    while (!holds_lock(child)) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
    }
    if (!ended) {
      ::kill(child, SIGTERM);
      while (::waitpid(child, &status, 0) < 0) {
      }
    }
    if (WIFSIGNALED(status)) {
      ++ended_by_signal;
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string object = read_file(dir.file("a.obj"));
    EXPECT_TRUE(object == old.object || object == now.object)
        << "a.obj is " << object.size() << " bytes: neither the old (" << old.object.size()
        << ") nor the new object (" << now.object.size() << ")";
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
  ::close(program);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_GT(ended_by_signal, 0) << "no compile was reached by the signal";
}

}  // namespace
}  // namespace varlok::reliability
