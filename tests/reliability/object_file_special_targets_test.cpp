// varlokc's a.obj where it is no plain file of its own folder: a symbolic
// link to the compiler's standard output or standard error, which is written
// through after what it holds already, and a file mounted over the path,
// which cannot be renamed over and is written in place.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/compiled_objects.h"

namespace varlok::reliability {
namespace {

struct StreamCase {
  std::string name;
  std::string link;  // what a.obj leads to
  bool to_stdout;    // else standard error
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LinkToAStream : public ::testing::TestWithParam<StreamCase> {};

// Standard output goes into a regular file, as `varlokc < p.vl > out` makes
// it: the object file follows the listing in it.
TEST_P(LinkToAStream, IsWrittenAfterWhatTheStreamHolds) {
  const StreamCase& c = GetParam();
  const Compiled expected = compiled(kShortSource);
  ScratchDirectory dir;
  ScratchDirectory streams;
  ASSERT_EQ(::symlink(c.link.c_str(), dir.file("a.obj").c_str()), 0);
  RunOptions options;
  options.output_path = streams.file("out");
  ProcessResult r = run_process(compiler_path(), {}, kShortSource, dir.path(), options);
  EXPECT_EQ(r.status, 0);
  if (c.to_stdout) {
    EXPECT_EQ(read_file(streams.file("out")), expected.listing + expected.object);
    EXPECT_EQ(r.errors, "");
  } else {
    EXPECT_EQ(read_file(streams.file("out")), expected.listing);
    EXPECT_EQ(r.errors, expected.object);
  }
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a.obj"});
  EXPECT_EQ(directory_entries(streams.path()), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(ObjectFile, LinkToAStream,
                         ::testing::Values(StreamCase{"DevStdout", "/dev/stdout", true},
                                           StreamCase{"ProcSelfFd1", "/proc/self/fd/1", true},
                                           StreamCase{"DevFd1", "/dev/fd/1", true},
                                           StreamCase{"DevStderr", "/dev/stderr", false}),
                         [](const auto& info) { return info.param.name; });

// Exit statuses of the child that mounts and compiles.
constexpr int kCompiled = 0;
constexpr int kCannotMount = 3;

// A file bind-mounted over a.obj: the rename over a mount point fails (EBUSY),
// so the file under the path is written in place. The mount lives in a mount
// namespace of the child's own, so that nothing outside it ever sees it.
TEST(ObjectFile, FileMountedOverThePathIsWrittenInPlace) {
  const Compiled expected = compiled(kShortSource);
  ScratchDirectory dir;
  ScratchDirectory results;
  write_file(dir.file("a.obj"), "the file under the mount\n");
  write_file(dir.file("bound"), "the file mounted over a.obj\n");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.file("bound").c_str(), dir.file("a.obj").c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
      write_file(results.file("why"), std::strerror(errno));
      ::_exit(kCannotMount);
    }
    ProcessResult r = run_process(compiler_path(), {}, kShortSource, dir.path());
    write_file(results.file("status"), std::to_string(r.status));
    write_file(results.file("output"), r.output + r.errors);
    ::_exit(kCompiled);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "a bind mount needs root with the right to mount in a namespace of its own: "
                 << read_file(results.file("why"));
  }
  ASSERT_EQ(WEXITSTATUS(status), kCompiled);
  EXPECT_EQ(read_file(results.file("status")), "0");
  EXPECT_EQ(read_file(results.file("output")), expected.listing);
  EXPECT_EQ(read_file(dir.file("bound")), expected.object);
  EXPECT_EQ(read_file(dir.file("a.obj")), "the file under the mount\n");
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"a.obj", "bound"}));
}

}  // namespace
}  // namespace varlok::reliability
