// Replacing a file's content (see replace_file.h): the ways of writing what
// the path reaches (through a temporary file and its rename, in place, or
// straight through a descriptor or name) and the choice between them.

#include "compiler/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/file_lock.h"
#include "compiler/file_target.h"
#include "compiler/write_signals.h"

namespace varlok::compiler {

namespace {

using Writer = std::function<bool(std::FILE*)>;

// --- Writing through a descriptor ------------------------------------------------

// Writes through an open descriptor with stdio, on to the device when
// `durable`; closes it in any case.
bool write_stream(int fd, const Writer& write, bool durable) {
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = write(f) && std::fflush(f) == 0;
  if (durable) ok = ok && ::fsync(fd) == 0;
  return std::fclose(f) == 0 && ok && !file_size_limit_met();
}

// A name that is not a regular file of an ordinary folder is opened as
// opening it for writing would open it, and written.
bool write_through_name(const std::string& path, const Writer& write) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd >= 0 && write_stream(fd, write, false);
}

// One of this process's own descriptors (standard output, say) is written
// where it stands, after whatever was written to it before; one that is
// open for reading only refuses the stream (fdopen checks the mode).
bool write_through_descriptor(int descriptor, const Writer& write) {
  int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  return fd >= 0 && write_stream(fd, write, false);
}

// --- Through a temporary file ------------------------------------------------------

enum class Outcome { Written, Failed, NotReplaced };

// The temporary file gets the old file's permission bits, and its owner and
// group where the user may set them; a new file those of any file the user
// creates.
bool copy_permissions(int fd, const FileTarget& target) {
  if (target.kind == FileTarget::Kind::Missing) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(fd, 0666 & ~mask) == 0;
  }
  const struct stat& old = target.status;
  // Keeping the owner is allowed to root and, for the group, to its
  // members; where it is not, the new file belongs to the user.
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    [[maybe_unused]] int kept = ::fchown(fd, old.st_uid, old.st_gid);
  }
  return ::fchmod(fd, old.st_mode & 0777) == 0;
}

// The pattern of the temporary file beside `path`: its name and .XXXXXX,
// the name cut short where the whole would pass the longest name a folder
// holds (NAME_MAX), so that a target with a name of 249 to 255 bytes gets
// one too.
std::string temporary_pattern(const std::string& path) {
  static constexpr char kSuffix[] = ".XXXXXX";
  constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t name_length = path.size() - name_start;
  if (name_length + kSuffixLength > NAME_MAX) name_length = NAME_MAX - kSuffixLength;
  return path.substr(0, name_start + name_length) + kSuffix;
}

// The temporary file beside the target, renamed over it once complete and
// on the device. NotReplaced when no new file can be made beside the target
// or the rename cannot replace it (a folder without write permission, a
// sticky folder and a file of another user, a file mounted over the path).
Outcome write_through_temporary(const FileTarget& target, const Writer& write) {
  TemporaryFile temporary(temporary_pattern(target.path));
  if (temporary.descriptor() < 0) return Outcome::NotReplaced;
  bool ok = copy_permissions(temporary.descriptor(), target);
  ok = write_stream(temporary.descriptor(), write, true) && ok;
  if (!ok) return Outcome::Failed;
  return temporary.rename_to(target.path.c_str()) ? Outcome::Written : Outcome::NotReplaced;
}

// --- In place -----------------------------------------------------------------------

// The whole text that `write` produces, in memory.
bool produce_text(const Writer& write, std::string& text) {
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

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A file may not grow past the file size limit; a write that would is cut
// short by the system.
bool within_file_size_limit(off_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(size) <= limit.rlim_cur;
}

// Reserves the blocks of the first `size` bytes, holes included, so that a
// full disk or quota refuses now. On Linux the file keeps its length, so a
// refusal leaves it exactly as it was; elsewhere (the WebAssembly build's
// in-memory files) the portable call extends it. A file system that cannot
// reserve is written over only where the file has every block already.
bool reserve_blocks(int fd, off_t size, const struct stat& now) {
  if (size == 0) return true;
#if defined(__linux__)
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  constexpr off_t kBlockUnit = 512;  // the unit of st_blocks
  return errno == EOPNOTSUPP && size <= now.st_size && now.st_blocks * kBlockUnit >= now.st_size;
#else
  (void)now;
  return ::posix_fallocate(fd, 0, size) == 0;
#endif
}

// Compiles that write the same file in place take turns, and the simulator
// reads it under a shared lock, so that it always holds one whole text. The
// wait for the turn is bounded (common/file_lock.h): a process that keeps a
// lock on the file fails the write instead of holding the compile for ever.
bool take_turn(int fd, const std::string& path) {
  return lock_file(fd, LockKind::Exclusive, "varlokc", path.c_str());
}

// Everything that can fail is tried before the first old byte is
// overwritten; once it is, the ending signals wait for the end. What can
// still stop the write halfway is the device itself, SIGKILL or a power loss.
bool overwrite(int fd, const std::string& path, const std::string& text) {
  if (!take_turn(fd, path)) return false;
  EndingSignalsHeld held;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) return false;
  const off_t size = static_cast<off_t>(text.size());
  if (!within_file_size_limit(size) || !reserve_blocks(fd, size, now) || file_size_limit_met())
    return false;
  return write_all(fd, text) && ::ftruncate(fd, size) == 0;
}

// Overwrites a writable regular file in place, once the whole text is ready.
bool write_in_place(const FileTarget& target, const Writer& write) {
  std::string text;
  if (!produce_text(write, text)) return false;
  int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = overwrite(fd, target.path, text);
  return ::close(fd) == 0 && ok;
}

// --- The choice ---------------------------------------------------------------------

bool replace_regular_file(const FileTarget& target, const Writer& write) {
  const bool exists = target.kind == FileTarget::Kind::Regular;
  if (exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  switch (write_through_temporary(target, write)) {
    case Outcome::Written:
      return true;
    case Outcome::Failed:
      return false;
    case Outcome::NotReplaced:
      return exists && write_in_place(target, write);
  }
  return false;
}

}  // namespace

bool replace_file(const char* path, const Writer& write) {
  FileSizeSignalRecorded file_size_signal;
  FileTarget target;
  if (!find_file_target(path, target)) return false;
  switch (target.kind) {
    case FileTarget::Kind::ProcessName:
      return target.own_descriptor >= 0 ? write_through_descriptor(target.own_descriptor, write)
                                        : write_through_name(target.path, write);
    case FileTarget::Kind::Other:
      // A device or a pipe is written as it is; a directory refuses.
      return write_through_name(target.path, write);
    case FileTarget::Kind::Missing:
    case FileTarget::Kind::Regular:
      return replace_regular_file(target, write);
  }
  return false;
}

}  // namespace varlok::compiler
