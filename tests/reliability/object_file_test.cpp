// How varlokc replaces "a.obj": as opening it for writing would, and never
// losing the old file.
//
// One table of what the working directory holds before a compile (modes,
// owners, symbolic links, hard links, a directory that allows no new file)
// and what it must hold afterwards. Every run is made as an unprivileged
// user: root passes every permission check, which would hide what a user
// sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/reliability/built_programs.h"
#include "tests/reliability/unprivileged_scratch.h"

namespace varlok::reliability {
namespace {

constexpr const char* kSource = "(def main () () (sys 1 42))";
constexpr const char* kListing = "main\n(fun.0.0 (sys.1 lit.42 ))\n";
constexpr const char* kOld = "object file of an earlier run\n";

// The object file that kSource compiles to.
const std::string& new_object() {
  static const std::string object = [] {
    ScratchDirectory dir;
    run_process(compiler_path(), {}, kSource, dir.path());
    return read_file(dir.file("a.obj"));
  }();
  return object;
}

// Preparing a directory, as the user who runs the tests.
class Prepare {
 public:
  explicit Prepare(const ScratchDirectory& dir) : dir_(dir) {}
  // A file of the unprivileged user, or of the test's own user.
  void file(const std::string& name, const std::string& text, mode_t mode, bool own = true) {
    write_file(dir_.file(name), text);
    if (own) give(name);
    ASSERT_EQ(::chmod(dir_.file(name).c_str(), mode), 0);
  }
  void folder(const std::string& name) {
    ASSERT_EQ(::mkdir(dir_.file(name).c_str(), 0755), 0);
    give(name);
  }
  void link(const std::string& name, const std::string& to) {
    ASSERT_EQ(::symlink(to.c_str(), dir_.file(name).c_str()), 0);
  }
  void hard_link(const std::string& name, const std::string& existing) {
    ASSERT_EQ(::link(dir_.file(existing).c_str(), dir_.file(name).c_str()), 0);
  }
  // The working directory as a shared folder of the test's own user: anyone
  // may add files, only their owners remove or replace them.
  void sticky_folder() {
    ASSERT_EQ(::chown(dir_.path().c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  }
  // No new entries in a folder ("" for the working directory itself).
  void close_folder(const std::string& name) {
    ASSERT_EQ(::chmod(name.empty() ? dir_.path().c_str() : dir_.file(name).c_str(), 0555), 0);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  void give(const std::string& name) {
    ASSERT_EQ(::lchown(dir_.file(name).c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  }
  const ScratchDirectory& dir_;
};

struct ReplaceCase {
  std::string name;
  std::function<void(Prepare&)> prepare;
  bool written;        // the compile succeeds (else "cannot write a.obj")
  std::string object;  // the file that holds the object file afterwards (when written)
  mode_t mode;         // the permission bits of `object`, or of the kept file
  std::vector<std::pair<std::string, std::string>> kept;  // files with their old text
  std::vector<std::string> entries;                       // everything in the directory
  std::string link = "";                                  // "a.obj" still a symbolic link to this
  bool in_place = false;    // `object` keeps its inode (written over, not replaced)
  bool needs_root = false;  // prepared with a file of another user
};

mode_t usual_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::vector<ReplaceCase> replace_cases() {
  const std::string old = kOld;
  const std::string long_old(5000, 'x');
  return {
      {"NewFileGetsTheUsualMode", [](Prepare&) {}, true, "a.obj", usual_mode(), {}, {"a.obj"}},
      {"Mode0600IsKept",
       [=](Prepare& p) { p.file("a.obj", old, 0600); },
       true,
       "a.obj",
       0600,
       {},
       {"a.obj"}},
      {"Mode0751IsKept",
       [=](Prepare& p) { p.file("a.obj", old, 0751); },
       true,
       "a.obj",
       0751,
       {},
       {"a.obj"}},
      {"ReadOnlyFileIsRefused",
       [=](Prepare& p) { p.file("a.obj", old, 0444); },
       false,
       "",
       0444,
       {{"a.obj", old}},
       {"a.obj"}},
      {"FileOfAnotherUserIsRefused",
       [=](Prepare& p) { p.file("a.obj", old, 0644, false); },
       false,
       "",
       0644,
       {{"a.obj", old}},
       {"a.obj"},
       "",
       false,
       true},
      {"SymbolicLinkIsWrittenThrough",
       [=](Prepare& p) {
         p.folder("sub");
         p.file("sub/target.obj", old, 0640);
         p.link("a.obj", "sub/target.obj");
       },
       true,
       "sub/target.obj",
       0640,
       {},
       {"a.obj", "sub", "sub/target.obj"},
       "sub/target.obj"},
      {"ChainOfLinks",
       [=](Prepare& p) {
         p.folder("sub");
         p.file("sub/target.obj", old, 0600);
         p.link("sub/next", "target.obj");
         p.link("a.obj", "sub/next");
       },
       true,
       "sub/target.obj",
       0600,
       {},
       {"a.obj", "sub", "sub/next", "sub/target.obj"},
       "sub/next"},
      {"AbsoluteLink",
       [=](Prepare& p) {
         p.file("target.obj", old, 0644);
         p.link("a.obj", p.path() + "/target.obj");
       },
       true,
       "target.obj",
       0644,
       {},
       {"a.obj", "target.obj"}},
      {"DanglingLinkCreatesItsTarget",
       [](Prepare& p) {
         p.folder("sub");
         p.link("a.obj", "sub/new.obj");
       },
       true,
       "sub/new.obj",
       usual_mode(),
       {},
       {"a.obj", "sub", "sub/new.obj"},
       "sub/new.obj"},
      {"LinkToAReadOnlyFileIsRefused",
       [=](Prepare& p) {
         p.folder("sub");
         p.file("sub/target.obj", old, 0444);
         p.link("a.obj", "sub/target.obj");
       },
       false,
       "",
       0444,
       {{"sub/target.obj", old}},
       {"a.obj", "sub", "sub/target.obj"},
       "sub/target.obj"},
      {"LinkToItselfIsRefused",
       [](Prepare& p) { p.link("a.obj", "a.obj"); },
       false,
       "",
       0,
       {},
       {"a.obj"},
       "a.obj"},
      {"FolderWithoutNewFilesIsWrittenInPlace",
       [=](Prepare& p) {
         p.file("a.obj", long_old, 0640);
         p.close_folder("");
       },
       true,
       "a.obj",
       0640,
       {},
       {"a.obj"},
       "",
       true},
      {"FolderWithoutNewFilesAndAShorterOldFile",
       [=](Prepare& p) {
         p.file("a.obj", "0", 0644);
         p.close_folder("");
       },
       true,
       "a.obj",
       0644,
       {},
       {"a.obj"},
       "",
       true},
      {"FolderWithoutNewFilesAndAReadOnlyFile",
       [=](Prepare& p) {
         p.file("a.obj", old, 0444);
         p.close_folder("");
       },
       false,
       "",
       0444,
       {{"a.obj", old}},
       {"a.obj"}},
      {"FolderWithoutNewFilesAndNoFile",
       [](Prepare& p) { p.close_folder(""); },
       false,
       "",
       0,
       {},
       {}},
      {"LinkIntoAFolderWithoutNewFiles",
       [=](Prepare& p) {
         p.folder("sub");
         p.file("sub/target.obj", long_old, 0600);
         p.close_folder("sub");
         p.link("a.obj", "sub/target.obj");
       },
       true,
       "sub/target.obj",
       0600,
       {},
       {"a.obj", "sub", "sub/target.obj"},
       "sub/target.obj",
       true},
      // A new file may be made but not renamed over another user's a.obj.
      {"StickyFolderAndAFileOfAnotherUserIsWrittenInPlace",
       [=](Prepare& p) {
         p.file("a.obj", long_old, 0666, false);
         p.sticky_folder();
       },
       true,
       "a.obj",
       0666,
       {},
       {"a.obj"},
       "",
       true,
       true},
      // The rename gives a.obj a new inode; the other name keeps the old text.
      {"HardLinkIsSplit",
       [=](Prepare& p) {
         p.file("a.obj", old, 0644);
         p.hard_link("other", "a.obj");
       },
       true,
       "a.obj",
       0644,
       {{"other", old}},
       {"a.obj", "other"}},
  };
}

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

// Every entry below `dir`, as paths relative to it, sorted.
std::vector<std::string> all_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

ino_t inode_of(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

class ReplaceTable : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTable, BehavesAsOpeningTheFileWould) {
  const ReplaceCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
  const std::string expected_object = new_object();
  ScratchDirectory dir;
  if (std::string why = unprivileged_runs_refused(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chown(dir.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  Prepare prepare(dir);
  c.prepare(prepare);
  if (HasFatalFailure()) return;
  const ino_t inode_before = c.written ? inode_of(dir.file(c.object)) : 0;

  RunOptions options;
  options.unprivileged = true;
  ProcessResult r = run_process(compiler_path(), {}, kSource, dir.path(), options);
  // Folders are opened again, so that the scratch directory can go.
  ::chmod(dir.path().c_str(), 0755);
  if (std::filesystem::exists(dir.file("sub"))) ::chmod(dir.file("sub").c_str(), 0755);

  EXPECT_EQ(r.errors, "");
  if (c.written) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kListing);
    EXPECT_EQ(read_file(dir.file(c.object)), expected_object);
    EXPECT_EQ(mode_of(dir.file(c.object)), c.mode);
    if (c.in_place) {
      EXPECT_EQ(inode_of(dir.file(c.object)), inode_before);
    }
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, std::string(kListing) + "error: cannot write a.obj\n");
  }
  for (const auto& [name, text] : c.kept) {
    EXPECT_EQ(read_file(dir.file(name)), text) << name;
    if (!c.written) {
      EXPECT_EQ(mode_of(dir.file(name)), c.mode) << name;
    }
  }
  EXPECT_EQ(all_entries(dir.path()), c.entries);
  if (!c.link.empty()) {
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("a.obj"), error).string(), c.link);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectFile, ReplaceTable, ::testing::ValuesIn(replace_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varlok::reliability
