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
// untouched and a line that says so, while another holds the file as a
// compile writing it does. The waits are bounded: a lock that another
// process keeps fails the in-place compile after a while, and varlok, which
// reads a.obj under a shared lock, waits for a write in place to end
// instead of reading half of it.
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

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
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
// dropped, its standard error goes to `errors` where one is named, its exit
// status tells.
Compile start_compile(const std::string& dir, bool unprivileged, int program,
                      const std::string& errors = "") {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    int error = errors.empty() ? null : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || error < 0 || ::dup2(ends[0], 0) < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(error, 2) < 0)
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

const char* const kCompilerWaits =
    "varlokc: waiting for a lock on a.obj that another process holds\n";
const char* const kSimulatorWaits =
    "varlok: waiting for a lock on the object file that another process holds\n";

// Whether the file at `path` holds `text` (a line that a process prints
// once it waits).
bool holds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all == text;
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

  ScratchDirectory streams;
  int program = ::open(compiler_path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  Compile c = start_compile(dir.path(), true, program, streams.file("errors"));
  ::close(program);
  ASSERT_GT(c.pid, 0);
  feed(c.source, kShortSource);
  ::close(c.source);
  // Until the compile either says it waits for its turn or has ended.
  int status = 0;
  bool ended = false;
  while (!holds(streams.file("errors"), kCompilerWaits)) {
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
  EXPECT_EQ(read_file(streams.file("errors")), kCompilerWaits);
  ::chmod(dir.path().c_str(), 0755);
}

// A lock that another process holds on a file, given back after
// `release_after` (or when this goes, at the latest): a stale locker that a
// fault in the programs would wait for for ever is let go after a while, so
// that such a fault fails the test instead of hanging it. `finish` runs
// just before the lock is given back.
class HeldLock {
 public:
  HeldLock(const std::string& path, int operation, std::chrono::milliseconds release_after,
           std::function<void(int)> finish = nullptr)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, operation) == 0;
    releaser_ = std::thread([this, release_after, finish] {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait_for(lock, release_after, [this] { return stop_; });
      if (finish) finish(fd_);
      ::close(fd_);
    });
  }
  ~HeldLock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    done_.notify_one();
    releaser_.join();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  std::thread releaser_;
};

// Longer than any bounded wait of the programs.
constexpr std::chrono::seconds kStaleLock{30};

struct StaleLockCase {
  const char* name;
  int operation;
};

void PrintTo(const StaleLockCase& c, std::ostream* os) { *os << c.name; }

class StaleLock : public ::testing::TestWithParam<StaleLockCase> {};

// A process that keeps a lock on a.obj, shared or exclusive, holds an
// in-place compile only for a bounded wait, which it says it is in; then
// the compile fails with a.obj as it was.
TEST_P(StaleLock, FailsTheInPlaceCompileAfterABoundedWait) {
  const Compiled now = compiled(kShortSource);
  const std::string old = "an object file that another process keeps locked\n";
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  write_file(dir.file("a.obj"), old);
  ASSERT_EQ(::chown(dir.file("a.obj").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  ProcessResult r;
  {
    HeldLock held(dir.file("a.obj"), GetParam().operation, kStaleLock);
    ASSERT_TRUE(held.locked());
    RunOptions options;
    options.unprivileged = true;
    r = run_process(compiler_path(), {}, kShortSource, dir.path(), options);
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, now.listing + "error: cannot write a.obj\n");
  EXPECT_EQ(r.errors, kCompilerWaits);
  EXPECT_EQ(read_file(dir.file("a.obj")), old);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
}

INSTANTIATE_TEST_SUITE_P(ObjectFile, StaleLock,
                         ::testing::Values(StaleLockCase{"Shared", LOCK_SH},
                                           StaleLockCase{"Exclusive", LOCK_EX}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReaderCase {
  const char* name;
  std::chrono::milliseconds writing;  // how long the writer holds the file
  bool runs;                          // else "cannot open" after the bounded wait
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReadWhileWritten : public ::testing::TestWithParam<ReaderCase> {};

// varlok started while a compile writes a.obj in place (an exclusive lock,
// half the new text written over the old) waits for the end of the write
// and runs the whole new object; a lock kept beyond the bounded wait ends
// the run with "cannot open".
TEST_P(ReadWhileWritten, ReadsNoHalfWrittenObject) {
  const ReaderCase& c = GetParam();
  const Compiled old = compiled(long_source(400, '1'));
  const Compiled now = compiled(kShortSource);
  ScratchDirectory dir;
  write_file(dir.file("a.obj"), old.object);
  ProcessResult r;
  {
    HeldLock writer(dir.file("a.obj"), LOCK_EX, c.writing, [&](int fd) {
      EXPECT_EQ(::pwrite(fd, now.object.data(), now.object.size(), 0),
                static_cast<ssize_t>(now.object.size()));
      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(now.object.size())), 0);
    });
    ASSERT_TRUE(writer.locked());
    const std::size_t half = now.object.size() / 2;
    ASSERT_EQ(::truncate(dir.file("a.obj").c_str(), 0), 0);
    write_file(dir.file("a.obj"), now.object.substr(0, half));
    r = run_process(simulator_path(), {"a.obj"}, "", dir.path());
  }
  if (c.runs) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "42");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "error: cannot open a.obj\n");
  }
  EXPECT_EQ(r.errors, kSimulatorWaits);
}

INSTANTIATE_TEST_SUITE_P(
    ObjectFile, ReadWhileWritten,
    ::testing::Values(ReaderCase{"WriteEndsSoon", std::chrono::milliseconds(1000), true},
                      ReaderCase{"LockKept", std::chrono::milliseconds(kStaleLock), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectFile, CompilesAtOnceThroughTemporaryFilesLeaveOneWholeObject) { storm(false); }

TEST(ObjectFile, CompilesAtOnceInPlaceLeaveOneWholeObject) { storm(true); }

}  // namespace
}  // namespace varlok::reliability
