// Replacing a file's content as opening it for writing would, without ever
// losing the old content.
//
// - Symbolic links are followed to their end (compiler/file_target.h): the
//   file written is the last one reached, in its own folder, and the links
//   stay as they are.
// - A regular file that the user may not write is refused; one that does not
//   exist yet is created with the usual permissions (0666 less the umask).
// - The new text goes to a temporary file beside the target (NAME.XXXXXX,
//   with NAME cut where the whole would be longer than a name may be),
//   which is renamed over it only once every byte is written and on the
//   device. It gets the old file's permission bits, and its owner and group
//   where the user may set them. The rename gives the target a new inode, so
//   other hard links to the old file keep the old content.
// - Where no new file can be made beside the target, or the rename cannot
//   replace it for any reason (a sticky folder, a file mounted over the
//   path), but the target itself is writable, the whole text is produced
//   first; then, holding an exclusive lock on the file so that compiles at
//   the same time take turns and the simulator (which reads under a shared
//   lock) never reads half of it, waiting for that lock at most
//   kLockWaitMilliseconds, the file size limit is checked against the new
//   size and the space for it reserved, and only then is it written over the
//   old content, in place, and cut to its new length.
// - Anything that is not a regular file of an ordinary folder (a device, a
//   pipe, a socket, a name in /proc or /dev/fd) is opened and written
//   directly, never renamed over; one of the process's own descriptors
//   (/dev/stdout, /dev/fd/N) is written through that descriptor, after what
//   it holds already. A directory cannot be opened for writing.
//
// Signals (compiler/write_signals.h): a signal whose default action ends the
// process removes the temporary file and then ends the process as it would
// have; during an in-place write it waits until the write is done. SIGXFSZ
// never ends the process: it makes the write fail. A signal that was ignored
// stays ignored.
#pragma once

#include <cstdio>
#include <functional>

namespace varlok::compiler {

// Writes what `write` produces (it returns false when an output call failed)
// to the file at `path`. False when the file cannot be written; the old file
// is then as it was.
bool replace_file(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace varlok::compiler
