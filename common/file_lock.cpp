// Taking a lock on a file with a bounded wait (see file_lock.h): a lock
// that is not free is tried again every few milliseconds until the time is
// up.

#include "common/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "common/bounds.h"
#include "common/output.h"

namespace varlok {

namespace {

constexpr long kRetryNanoseconds = 10'000'000;

long long now_milliseconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

}  // namespace

bool lock_file(int fd, LockKind kind, const char* program, const char* what) {
  const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const long long start = now_milliseconds();
  bool said = false;
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    // A file system without locks (ENOLCK, EOPNOTSUPP) is read and written
    // as it was before locks: without them.
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (!said) {
      const std::string line = std::string("waiting for a lock on ") + what +
                               " that another process holds";
      print_error_line(program, line.c_str());
      said = true;
    }
    if (now_milliseconds() - start >= kLockWaitMilliseconds) return false;
    struct timespec pause {0, kRetryNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace varlok
