// Many varlokc at once in one folder: whether a.obj is replaced by a rename
// or written in place, afterwards it is one complete object file of one of
// the compiles, never a mix or a cut of several, and nothing is left beside
// it.
//
// The compiles alternate between two programs with as many pairs but numbers
// of different widths, so that they take as long to compile but their object
// files differ in length and text: a shorter object written over a longer
// one, or cut by another compile, shows. All of them wait for their source
// on a pipe, which is filled only once every compile has started, so that
// they reach the writing of a.obj together.
//
// Such a storm meets the moment between two compiles' writes only now and
// then, so a compile that writes in place is also shown to wait, with a.obj
// untouched, while another holds the file as a compile writing it does.
//
// The in-place tests run as the unprivileged user in a folder that allows
// no new file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/compiled_objects.h"
#include "tests/reliability/unprivileged_scratch.h"

extern char** environ;

namespace varlok::reliability {
namespace {

constexpr int kCompilesAtOnce = 20;
constexpr int kRounds = 8;
// Near the longest source that the compiler takes.
constexpr int kElements = 12000;

std::string program_of_width(int digits) {
  std::string source = "(def main () () (do";
  const std::string number(static_cast<std::size_t>(digits), '7');
  for (int k = 0; k < kElements; ++k) source += " " + number;
  return source + "))";
}

struct Compile {
  pid_t pid = -1;
  int source = -1;  // the pipe that the compile reads its source from
};

// Starts varlokc in `dir`, waiting for its source on a pipe; its output is
// dropped, its exit status tells.
Compile start_compile(const std::string& dir, bool unprivileged, int program) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(ends[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
      ::_exit(126);
    ::close(ends[1]);
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid()) != 0 ||
         ::setuid(unprivileged_uid()) != 0))
      ::_exit(126);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::alarm(test_support::kProcessTimeLimitSeconds);
    char* argv[] = {const_cast<char*>("varlokc"), nullptr};
    ::fexecve(program, argv, environ);
    ::_exit(127);
  }
  ::close(ends[0]);
  return {pid, ends[1]};
}

bool feed(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The exit statuses of kCompilesAtOnce compiles let go together in `dir`.
std::vector<int> compile_together(const std::string& dir, bool unprivileged,
                                  const std::string (&sources)[2]) {
  int program = ::open(compiler_path().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<Compile> compiles;
  for (int k = 0; k < kCompilesAtOnce && program >= 0; ++k)
    compiles.push_back(start_compile(dir, unprivileged, program));
  if (program >= 0) ::close(program);
  for (std::size_t k = 0; k < compiles.size(); ++k) {
    if (compiles[k].source < 0) continue;
    feed(compiles[k].source, sources[k % 2]);
    ::close(compiles[k].source);
  }
  std::vector<int> statuses;
  for (const Compile& c : compiles) {
    int status = 0;
    while (c.pid > 0 && ::waitpid(c.pid, &status, 0) < 0) {
    }
    statuses.push_back(c.pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return statuses;
}

void storm(bool in_place) {
  const std::string sources[2] = {program_of_width(1), program_of_width(3)};
  const std::string objects[2] = {compiled(sources[0]).object, compiled(sources[1]).object};
  ASSERT_NE(objects[0].size(), objects[1].size());
  ScratchDirectory dir;
  if (in_place) {
    if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
    write_file(dir.file("a.obj"), objects[0]);
    ASSERT_EQ(::chown(dir.file("a.obj").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int> statuses = compile_together(dir.path(), in_place, sources);
    EXPECT_EQ(statuses, std::vector<int>(kCompilesAtOnce, 0));
    const std::string object = read_file(dir.file("a.obj"));
    EXPECT_TRUE(object == objects[0] || object == objects[1])
        << "a.obj is " << object.size() << " bytes: neither object file (" << objects[0].size()
        << " or " << objects[1].size() << " bytes)";
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  }
  ::chmod(dir.path().c_str(), 0755);
}

// Whether process `pid` waits for a lock on a whole file (a line of
// /proc/locks whose request is marked "->").
bool waits_for_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string owner = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
  }
  return false;
}

TEST(ObjectFile, CompileInPlaceWaitsWhileAnotherWritesTheFile) {
  const Compiled now = compiled(kShortSource);
  const std::string old = "an object file that another compile is writing\n";
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  write_file(dir.file("a.obj"), old);
  ASSERT_EQ(::chown(dir.file("a.obj").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  int held = ::open(dir.file("a.obj").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  int program = ::open(compiler_path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  Compile c = start_compile(dir.path(), true, program);
  ::close(program);
  ASSERT_GT(c.pid, 0);
  feed(c.source, kShortSource);
  ::close(c.source);
  // Until the compile either waits for its turn or has ended without one.
  int status = 0;
  bool ended = false;
  while (!waits_for_lock(c.pid)) {
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
      ended = true;
      break;
    }
    ::usleep(1000);
  }
  EXPECT_FALSE(ended) << "the compile wrote a.obj while another held it";
  EXPECT_EQ(read_file(dir.file("a.obj")), old);

  ::close(held);
  while (!ended && ::waitpid(c.pid, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir.file("a.obj")), now.object);
  ::chmod(dir.path().c_str(), 0755);
}

TEST(ObjectFile, CompilesAtOnceThroughTemporaryFilesLeaveOneWholeObject) { storm(false); }

TEST(ObjectFile, CompilesAtOnceInPlaceLeaveOneWholeObject) { storm(true); }

}  // namespace
}  // namespace varlok::reliability
