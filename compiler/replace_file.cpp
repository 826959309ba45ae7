// Replacing a file's content (see replace_file.h): following symbolic links,
// the temporary file and its rename, the in-place write where no new file
// can be made, and the signal handlers that remove the temporary file.

#include "compiler/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace varlok::compiler {

namespace {

// --- Signals while the temporary file exists ---------------------------------

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that a signal removes, named before it is created, and
// whether it exists. The handler reads nothing else.
char TemporaryPath[PATH_MAX];
volatile std::sig_atomic_t temporary_exists = 0;

// Only async-signal-safe calls: the action is back to its default
// (SA_RESETHAND), so the signal raised again ends the process as it would
// have without the handler, once the handler returns.
extern "C" void remove_temporary_and_raise(int signal) {
  if (temporary_exists != 0) ::unlink(TemporaryPath);
  ::raise(signal);
}

sigset_t caught_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCaughtSignals) sigaddset(&set, s);
  return set;
}

// Holds the caught signals back while it lives; they arrive afterwards.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set = caught_signals();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// The handlers for the caught signals, installed for the life of the
// temporary file; a signal that the process ignores is left ignored.
class TemporaryFileHandlers {
 public:
  TemporaryFileHandlers() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_raise;
    action.sa_mask = caught_signals();
    action.sa_flags = SA_RESETHAND;
    for (int k = 0; k < kSignalCount; ++k) {
      sigaction(kCaughtSignals[k], nullptr, &saved_[k]);
      if (saved_[k].sa_handler != SIG_IGN) sigaction(kCaughtSignals[k], &action, nullptr);
    }
  }
  // Called with the signals held, so that one arriving in between meets the
  // old action once they are let through.
  void restore() {
    for (int k = 0; k < kSignalCount; ++k) sigaction(kCaughtSignals[k], &saved_[k], nullptr);
  }
  TemporaryFileHandlers(const TemporaryFileHandlers&) = delete;
  TemporaryFileHandlers& operator=(const TemporaryFileHandlers&) = delete;

 private:
  static constexpr int kSignalCount = sizeof kCaughtSignals / sizeof kCaughtSignals[0];
  struct sigaction saved_[kSignalCount];
};

// --- The file that opening the path reaches ------------------------------------

constexpr int kMaxLinks = 40;  // as many symbolic links as the system follows

struct Target {
  std::string path;
  bool exists = false;
  struct stat status {};
};

// Follows symbolic links from `path` to a path that is not one (and need
// not exist). False when the links loop or a path cannot be examined.
bool find_target(const char* path, Target& target) {
  target.path = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (::lstat(target.path.c_str(), &target.status) != 0) {
      target.exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(target.status.st_mode)) {
      target.exists = true;
      return true;
    }
    char link[PATH_MAX];
    ssize_t n = ::readlink(target.path.c_str(), link, sizeof link);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof link) return false;
    std::string to(link, static_cast<std::size_t>(n));
    // A relative link is relative to the directory that holds it.
    std::size_t slash = target.path.rfind('/');
    if (!to.empty() && to[0] != '/' && slash != std::string::npos) {
      to = target.path.substr(0, slash + 1) + to;
    }
    target.path = to;
  }
  return false;
}

// --- Writing ---------------------------------------------------------------------

bool write_all(int fd, const std::string& text, off_t offset) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes through an open descriptor with stdio; closes it in any case.
bool write_stream(int fd, const std::function<bool(std::FILE*)>& write) {
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = write(f);
  return std::fclose(f) == 0 && ok;
}

// The whole text that `write` produces, in memory.
bool produce_text(const std::function<bool(std::FILE*)>& write, std::string& text) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = ::open_memstream(&buffer, &size);
  if (f == nullptr) return false;
  bool ok = write(f);
  ok = std::fclose(f) == 0 && ok;
  if (ok) text.assign(buffer, size);
  std::free(buffer);
  return ok;
}

enum class Outcome { Written, Failed, NoNewFile };

// The temporary file beside the target, renamed over it once complete.
Outcome write_through_temporary(const Target& target,
                                const std::function<bool(std::FILE*)>& write) {
  std::string pattern = target.path + ".XXXXXX";
  if (pattern.size() >= sizeof TemporaryPath) return Outcome::NoNewFile;
  TemporaryFileHandlers handlers;
  int fd;
  {
    SignalsHeld held;
    std::memcpy(TemporaryPath, pattern.c_str(), pattern.size() + 1);
    fd = ::mkstemp(TemporaryPath);
    if (fd < 0) {
      handlers.restore();
      return Outcome::NoNewFile;
    }
    temporary_exists = 1;
  }
  bool ok;
  if (target.exists) {
    const struct stat& old = target.status;
    // Keeping the owner is allowed to root and, for the group, to its
    // members; where it is not, the new file belongs to the user.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      [[maybe_unused]] int kept = ::fchown(fd, old.st_uid, old.st_gid);
    }
    ok = ::fchmod(fd, old.st_mode & 0777) == 0;
  } else {
    // A new file gets the permissions of any file the user creates.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ::fchmod(fd, 0666 & ~mask) == 0;
  }
  ok = write_stream(fd, write) && ok;
  SignalsHeld held;
  Outcome outcome = ok ? Outcome::Written : Outcome::Failed;
  if (ok && std::rename(TemporaryPath, target.path.c_str()) != 0) {
    // A directory may allow new files but not the replacing of this one
    // (the sticky bit, for a file of another user).
    outcome = errno == EPERM || errno == EACCES ? Outcome::NoNewFile : Outcome::Failed;
  }
  if (outcome != Outcome::Written) ::unlink(TemporaryPath);
  temporary_exists = 0;
  handlers.restore();
  return outcome;
}

// Reserves the blocks of a file of `size` bytes. On Linux the file keeps its
// length, so a refusal leaves it exactly as it was; elsewhere (the
// WebAssembly build's in-memory files) the portable call extends it.
bool reserve_blocks(int fd, off_t size) {
#if defined(__linux__)
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
#else
  return ::posix_fallocate(fd, 0, size) == 0;
#endif
}

// Overwrites a writable regular file in place, once the whole text is ready
// and the blocks it needs are reserved: what can still fail then is the
// device itself.
bool write_in_place(const Target& target, const std::function<bool(std::FILE*)>& write) {
  std::string text;
  if (!produce_text(write, text)) return false;
  // Half a file would be the old one lost: signals wait for the end.
  SignalsHeld held;
  int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now {};
  bool ok = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode);
  const off_t size = static_cast<off_t>(text.size());
  if (ok && size > now.st_size) ok = reserve_blocks(fd, size);
  ok = ok && write_all(fd, text, 0) && ::ftruncate(fd, size) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool replace_file(const char* path, const std::function<bool(std::FILE*)>& write) {
  Target target;
  if (!find_target(path, target)) return false;
  if (target.exists && !S_ISREG(target.status.st_mode)) {
    // A device or a pipe is written as it is; a directory refuses.
    int fd = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd >= 0 && write_stream(fd, write);
  }
  if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
    return false;
  switch (write_through_temporary(target, write)) {
    case Outcome::Written:
      return true;
    case Outcome::Failed:
      return false;
    case Outcome::NoNewFile:
      return target.exists && write_in_place(target, write);
  }
  return false;
}

}  // namespace varlok::compiler
