// varlokc's a.obj as a symbolic link to a target with a long name or a long
// path. The temporary file beside the target adds seven bytes (.XXXXXX) to
// its name: a name of up to 255 bytes, the longest a folder holds, is still
// written, through a temporary file whose name is cut to fit. A path near
// the longest the system takes (4095 bytes) is written or refused with
// "error: cannot write a.obj", never past the end of a buffer (these rows
// matter most under AddressSanitizer), and never leaves a file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/compiled_objects.h"

namespace varlok::reliability {
namespace {

struct NameCase {
  const char* name;
  std::size_t length;  // of the target's name
  bool old_file;       // the target exists already (else the link dangles)
  bool written;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class LongTargetName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LongTargetName, IsWrittenWhereOpeningWouldCreateIt) {
  const NameCase& c = GetParam();
  const Compiled expected = compiled(kShortSource);
  ScratchDirectory dir;
  const std::string target(c.length, 't');
  ASSERT_EQ(::symlink(target.c_str(), dir.file("a.obj").c_str()), 0);
  struct stat before {};
  if (c.old_file) {
    write_file(dir.file(target), "old");
    ASSERT_EQ(::stat(dir.file(target).c_str(), &before), 0);
  }
  ProcessResult r = run_process(compiler_path(), {}, kShortSource, dir.path());
  std::vector<std::string> entries = {"a.obj"};
  if (c.written) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expected.listing);
    EXPECT_EQ(read_file(dir.file(target)), expected.object);
    entries.push_back(target);
    if (c.old_file) {
      struct stat after {};
      ASSERT_EQ(::stat(dir.file(target).c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not through a temporary file";
    }
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, expected.listing + "error: cannot write a.obj\n");
  }
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(directory_entries(dir.path()), entries);
}

INSTANTIATE_TEST_SUITE_P(
    ObjectFile, LongTargetName,
    ::testing::Values(NameCase{"Dangling248", 248, false, true},
                      NameCase{"Dangling249", 249, false, true},
                      NameCase{"Dangling255", NAME_MAX, false, true},
                      NameCase{"Dangling256", NAME_MAX + 1, false, false},
                      NameCase{"Existing249", 249, true, true},
                      NameCase{"Existing255", NAME_MAX, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders of 200-byte names below `dir`, and a file name after them, making
// a relative path of exactly `length` bytes. Made folder by folder, from a
// descriptor of the one above, so that no absolute path passes the limit.
std::string deep_relative_path(const std::string& dir, std::size_t length) {
  constexpr std::size_t kFolderName = 200;
  std::string path;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  while (length - path.size() > kFolderName + 1 + 20) {
    const std::string name(kFolderName, 'd');
    if (fd < 0 || ::mkdirat(fd, name.c_str(), 0755) != 0) throw std::runtime_error("mkdirat");
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += name + "/";
  }
  ::close(fd);
  return path + std::string(length - path.size(), 'n');
}

// Removes the entry `name` of the folder open as `folder` and all below it,
// through descriptors: the scratch directory's own removal goes by whole
// paths, which are longer than the system takes here.
void remove_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) return;
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(entries)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) remove_at(::dirfd(entries), n);
  ::closedir(entries);
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// The entries of the folder at `path` relative to `dir`.
std::vector<std::string> entries_below(const std::string& dir, const std::string& path) {
  int base = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  int fd = base < 0 ? -1 : ::openat(base, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (base >= 0) ::close(base);
  std::vector<std::string> names;
  DIR* entries = fd < 0 ? nullptr : ::fdopendir(fd);
  if (entries == nullptr) throw std::runtime_error("cannot read " + path);
  while (const dirent* e = ::readdir(entries)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(entries);
  std::sort(names.begin(), names.end());
  return names;
}

class LongTargetPath : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongTargetPath, IsWrittenOrRefusedWithinItsBuffers) {
  const std::size_t length = GetParam();
  const Compiled expected = compiled(kShortSource);
  ScratchDirectory dir;
  const std::string target = deep_relative_path(dir.path(), length);
  ASSERT_EQ(target.size(), length);
  ASSERT_EQ(::symlink(target.c_str(), dir.file("a.obj").c_str()), 0);
  ProcessResult r = run_process(compiler_path(), {}, kShortSource, dir.path());
  EXPECT_EQ(r.errors, "");
  const std::string folder = target.substr(0, target.rfind('/'));
  const std::string name = target.substr(target.rfind('/') + 1);
  const std::vector<std::string> left = entries_below(dir.path(), folder);
  int base = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  remove_at(base, target.substr(0, target.find('/')));
  ::close(base);
  if (r.status == 0) {
    EXPECT_EQ(r.output, expected.listing);
    EXPECT_EQ(left, std::vector<std::string>{name});
  } else {
    EXPECT_EQ(r.status, 1) << "99 is a sanitizer's report";
    EXPECT_EQ(r.output, expected.listing + "error: cannot write a.obj\n");
    EXPECT_EQ(left, std::vector<std::string>{});
  }
  // The longest pattern that fits the temporary file's name buffer is
  // written.
  if (length + 7 < PATH_MAX) {
    EXPECT_EQ(r.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectFile, LongTargetPath,
                         ::testing::Values(PATH_MAX - 9, PATH_MAX - 8, PATH_MAX - 7, PATH_MAX - 6,
                                           PATH_MAX - 1),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

}  // namespace
}  // namespace varlok::reliability
