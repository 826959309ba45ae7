// Replacing a file's content as opening it for writing would, without ever
// losing the old content.
//
// - A symbolic link is followed to its end: the file written is its target,
//   in the target's directory, and the link stays as it is.
// - A regular file that the user may not write is refused; one that does not
//   exist yet is created with the usual permissions (0666 less the umask).
// - The new text goes to a temporary file beside the target (NAME.XXXXXX),
//   which is renamed over it only once every byte is written and the file is
//   closed. It gets the old file's permission bits, and its owner and group
//   where the user may set them. The rename gives the target a new inode, so
//   other hard links to the old file keep the old content.
// - Where no new file can be made beside the target (a directory without
//   write permission) but the target itself is writable, the whole text is
//   produced first and the space for it reserved; only then is it written
//   over the old content, in place.
// - Anything that is not a regular file (a device, a pipe) is opened and
//   written directly; a directory cannot be opened for writing.
//
// SIGINT, SIGTERM or SIGHUP while the temporary file exists removes it and
// then ends the process as the signal would; during an in-place write these
// signals wait until the write is done. A signal that was ignored stays
// ignored.
#pragma once

#include <cstdio>
#include <functional>

namespace varlok::compiler {

// Writes what `write` produces (it returns false when an output call failed)
// to the file at `path`. False when the file cannot be written; the old file
// is then as it was.
bool replace_file(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace varlok::compiler
