// Following a path to what opening it for writing would reach (see
// file_target.h).

#include "compiler/file_target.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>

namespace varlok::compiler {

namespace {

constexpr int kMaxLinks = 40;  // as many symbolic links as the system follows

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A process file system shows each process's descriptors and more as
// symbolic links that the system resolves itself.
bool in_process_file_system(const std::string& path) {
#if defined(__linux__)
  struct statfs folder {};
  return ::statfs(folder_of(path).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
#else
  (void)path;
  return false;
#endif
}

// The descriptor of this process that a name in its process file system
// stands for (/proc/PID/fd/N, or a thread's /proc/PID/task/TID/fd/N), or -1.
int own_descriptor(const std::string& path) {
  static thread_local char real[PATH_MAX];
  if (::realpath(folder_of(path).c_str(), real) == nullptr) return -1;
  const std::string folder = real;
  const std::string process = "/proc/" + std::to_string(::getpid());
  bool own = folder == process + "/fd";
  if (!own && folder.rfind(process + "/task/", 0) == 0) {
    own = folder.size() > 3 && folder.compare(folder.size() - 3, 3, "/fd") == 0;
  }
  const std::string name = name_of(path);
  if (!own || name.empty() || name.size() > 9) return -1;
  int descriptor = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    descriptor = descriptor * 10 + (c - '0');
  }
  return descriptor;
}

// The path that the link at `path` with the text `to` leads to: a relative
// link is relative to the folder that holds it.
std::string link_destination(const std::string& path, const std::string& to) {
  std::size_t slash = path.rfind('/');
  if (to.empty() || to[0] == '/' || slash == std::string::npos) return to;
  return path.substr(0, slash + 1) + to;
}

}  // namespace

bool find_file_target(const char* path, FileTarget& target) {
  target.path = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (in_process_file_system(target.path)) {
      target.kind = FileTarget::Kind::ProcessName;
      target.own_descriptor = own_descriptor(target.path);
      return true;
    }
    if (::lstat(target.path.c_str(), &target.status) != 0) {
      target.kind = FileTarget::Kind::Missing;
      return errno == ENOENT;
    }
    if (!S_ISLNK(target.status.st_mode)) {
      target.kind =
          S_ISREG(target.status.st_mode) ? FileTarget::Kind::Regular : FileTarget::Kind::Other;
      return true;
    }
    // Not on the stack, which may be as small as `ulimit -s 16` allows.
    static thread_local char link[PATH_MAX];
    ssize_t n = ::readlink(target.path.c_str(), link, sizeof link);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof link) return false;
    target.path = link_destination(target.path, std::string(link, static_cast<std::size_t>(n)));
  }
  return false;
}

}  // namespace varlok::compiler
