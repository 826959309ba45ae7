// varlokc under a file size limit or on a full disk: whether a.obj is written through a
// temporary file or in place, a limit that the new object file would pass
// ends the compile with "error: cannot write a.obj" and status 1, never with
// SIGXFSZ, and leaves the old a.obj byte for byte and nothing beside it.
// The limit is checked against the new length, not the old one.
//
// A full disk is met in the same way: the space for an in-place write is
// reserved before the old file is touched.
//
// The in-place rows run as the unprivileged user in a folder that allows no
// new file (root passes every permission check and would never write in
// place).
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/compiled_objects.h"
#include "tests/reliability/unprivileged_scratch.h"

namespace varlok::reliability {
namespace {

// The long object file is well above 20 KiB (a `ulimit -f 20`), its listing
// below it.
constexpr int kLongElements = 2000;
constexpr rlim_t kTwentyKiB = 20 * 1024;

const Compiled& short_program() {
  static const Compiled c = compiled(kShortSource);
  return c;
}

const Compiled& long_program() {
  static const Compiled c = compiled(long_source(kLongElements));
  return c;
}

// The soft file size limit of this process, and so of the compiles it
// starts, while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

enum class Path { Rename, InPlace };

struct LimitCase {
  std::string name;
  Path path;
  bool old_is_long;  // the old a.obj is the long object file, else the short one
  bool new_is_long;  // the program compiled now
  long limit_from_new_size;  // the limit is the new object's length plus this...
  rlim_t fixed_limit;        // ...or this, when not 0
  bool written;
};

std::vector<LimitCase> limit_cases() {
  return {
      {"RenameOverTheLimit", Path::Rename, false, true, 0, kTwentyKiB, false},
      {"RenameOneByteOverTheLimit", Path::Rename, false, true, -1, 0, false},
      {"RenameAtTheLimit", Path::Rename, false, true, 0, 0, true},
      {"InPlaceOverTheLimit", Path::InPlace, false, true, 0, kTwentyKiB, false},
      {"InPlaceOneByteOverTheLimit", Path::InPlace, false, true, -1, 0, false},
      {"InPlaceAtTheLimit", Path::InPlace, false, true, 0, 0, true},
      // Only the new length counts: an old file beyond the limit is written
      // over with a shorter one.
      {"InPlaceOldFileBeyondTheLimit", Path::InPlace, true, false, 0, kTwentyKiB, true},
  };
}

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class UnderFileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UnderFileSizeLimit, NeverLosesTheOldObjectFile) {
  const LimitCase& c = GetParam();
  const Compiled& old = c.old_is_long ? long_program() : short_program();
  const Compiled& now = c.new_is_long ? long_program() : short_program();
  ASSERT_LT(long_program().listing.size(), kTwentyKiB);
  ASSERT_GT(long_program().object.size(), kTwentyKiB);
  ScratchDirectory dir;
  write_file(dir.file("a.obj"), old.object);
  RunOptions options;
  if (c.path == Path::InPlace) {
    if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chown(dir.file("a.obj").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    options.unprivileged = true;
  }
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("a.obj").c_str(), &before), 0);
  const rlim_t limit = c.fixed_limit != 0
                           ? c.fixed_limit
                           : static_cast<rlim_t>(static_cast<long>(now.object.size()) +
                                                 c.limit_from_new_size);
  ProcessResult r;
  {
    FileSizeLimit scoped(limit);
    ASSERT_TRUE(scoped.ok());
    r = run_process(compiler_path(), {}, c.new_is_long ? long_source(kLongElements) : kShortSource,
                    dir.path(), options);
  }
  ::chmod(dir.path().c_str(), 0755);

  EXPECT_EQ(r.errors, "");
  if (c.written) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, now.listing);
    EXPECT_EQ(read_file(dir.file("a.obj")), now.object);
  } else {
    EXPECT_EQ(r.status, 1) << "128 + 25 is death by SIGXFSZ";
    EXPECT_EQ(r.output, now.listing + "error: cannot write a.obj\n");
    EXPECT_EQ(read_file(dir.file("a.obj")), old.object);
  }
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  if (c.path == Path::InPlace) {
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("a.obj").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectFile, UnderFileSizeLimit, ::testing::ValuesIn(limit_cases()),
                         [](const auto& info) { return info.param.name; });

// Exit statuses of the child that mounts and compiles.
constexpr int kCompiled = 0;
constexpr int kCannotMount = 3;

// A small file system of its own (in a mount namespace of the child's, so
// that nothing outside it sees the mount) holds the old a.obj and has no
// room for the new one; the folder allows no new file, so it is written in
// place.
TEST(ObjectFile, FullDiskIsMetBeforeTheOldFileIsTouched) {
  const Compiled& old = short_program();
  const Compiled& now = long_program();
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory results;
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  const std::string options = "size=16k,mode=0555,uid=" + std::to_string(unprivileged_uid()) +
                              ",gid=" + std::to_string(unprivileged_gid());
  ASSERT_GT(now.object.size(), 16u * 1024);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("varlok-test", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      write_file(results.file("why"), std::strerror(errno));
      ::_exit(kCannotMount);
    }
    const std::string object = disk + "/a.obj";
    write_file(object, old.object);
    if (::chown(object.c_str(), unprivileged_uid(), unprivileged_gid()) != 0) ::_exit(kCannotMount);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    ProcessResult r =
        run_process(compiler_path(), {}, long_source(kLongElements), disk, unprivileged);
    write_file(results.file("status"), std::to_string(r.status));
    write_file(results.file("output"), r.output + r.errors);
    write_file(results.file("a.obj"), read_file(object));
    write_file(results.file("entries"), std::to_string(directory_entries(disk).size()));
    ::_exit(kCompiled);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "a small file system needs root with the right to mount in a namespace of its "
                    "own: "
                 << read_file(results.file("why"));
  }
  ASSERT_EQ(WEXITSTATUS(status), kCompiled);
  EXPECT_EQ(read_file(results.file("status")), "1");
  EXPECT_EQ(read_file(results.file("output")), now.listing + "error: cannot write a.obj\n");
  EXPECT_EQ(read_file(results.file("a.obj")), old.object);
  EXPECT_EQ(read_file(results.file("entries")), "1");
}

}  // namespace
}  // namespace varlok::reliability
