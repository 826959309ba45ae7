// varlokc under a file size limit: whether a.obj is written through a
// temporary file or in place, a limit that the new object file would pass
// ends the compile with "error: cannot write a.obj" and status 1, never with
// SIGXFSZ, and leaves the old a.obj byte for byte and nothing beside it.
// The limit is checked against the new length, not the old one.
//
// The in-place rows run as the unprivileged user in a folder that allows no
// new file (root passes every permission check and would never write in
// place).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace varlok::reliability
