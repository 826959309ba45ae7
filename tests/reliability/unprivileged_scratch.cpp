// The check that an unprivileged user can reach a scratch directory (see
// unprivileged_scratch.h).
#include "tests/reliability/unprivileged_scratch.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tests/support/process.h"

namespace varlok::reliability {

namespace {

// The folders above `path`, from the root down.
std::vector<std::string> folders_above(const std::string& path) {
  std::vector<std::string> folders;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.push_back(path.substr(0, slash));
  }
  return folders;
}

// The first of `folders` that the unprivileged user cannot enter, by its
// position from 1, or 0 when it can enter them all.
int first_closed_folder(const std::vector<std::string>& folders) {
  pid_t child = ::fork();
  if (child < 0) return 0;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(test_support::unprivileged_gid()) != 0 ||
        ::setuid(test_support::unprivileged_uid()) != 0)
      ::_exit(0);
    for (std::size_t k = 0; k < folders.size() && k < 200; ++k) {
      if (::chdir(folders[k].c_str()) != 0) ::_exit(static_cast<int>(k) + 1);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace

std::string unprivileged_runs_refused(const std::string& directory) {
  if (!test_support::unprivileged_runs_possible()) return "root cannot become an unprivileged user";
  if (::geteuid() != 0) return "";
  const std::vector<std::string> folders = folders_above(directory);
  const int closed = first_closed_folder(folders);
  if (closed == 0) return "";
  const std::string& folder = folders[static_cast<std::size_t>(closed) - 1];
  struct stat s {};
  char mode[8] = "?";
  if (::stat(folder.c_str(), &s) == 0) std::snprintf(mode, sizeof mode, "%04o", s.st_mode & 07777);
  return "the unprivileged user (uid " + std::to_string(test_support::unprivileged_uid()) +
         ") cannot enter " + folder + " (mode " + mode +
         "), a folder above the scratch directory; a private TMPDIR closes it: set TMPDIR to a "
         "folder that user can enter to run this test";
}

}  // namespace varlok::reliability
