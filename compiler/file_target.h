// What opening a path for writing would reach, found before anything is
// written, so that replace_file can choose how to write it.
//
// Symbolic links are followed one by one, as the system follows them (at
// most 40). Links are followed by their text only through ordinary folders:
// a name in a process file system (/proc, and /dev/fd, which leads there)
// is a link that only the system can follow (its text may be "pipe:[N]"),
// so the walk stops there and the file is written through that name. When
// the name is one of this process's own descriptors (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N), that descriptor is named.
#pragma once

#include <sys/stat.h>

#include <string>

namespace varlok::compiler {

struct FileTarget {
  enum class Kind {
    Missing,     // nothing there yet: a regular file is created
    Regular,     // a regular file, reached through ordinary folders
    Other,       // a device, a pipe, a socket or a directory
    ProcessName  // a name in a process file system
  };
  Kind kind = Kind::Missing;
  std::string path;         // the last name reached
  struct stat status {};    // for Regular and Other
  int own_descriptor = -1;  // for ProcessName: this process's descriptor, or -1
};

// False when the links loop, are more than the system follows, or a name on
// the way cannot be examined.
bool find_file_target(const char* path, FileTarget& target);

}  // namespace varlok::compiler
