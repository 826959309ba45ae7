// The object file writer: the compiled program as one text file, in the
// format of common/object_format.h.
//
// The file is replaced as replace_file does it: through a temporary file
// renamed over it once complete (or in place where no new file can replace
// it), so a failed run never destroys or truncates an existing object file.
#pragma once

#include <cstdio>

namespace varlok::compiler {

// Writes the object file at `path`. When it cannot be written, prints
// "error: cannot write PATH" and returns false, with the old file as it was.
bool write_object_file(const char* path);
bool write_symbol_section(std::FILE* file);

}  // namespace varlok::compiler
