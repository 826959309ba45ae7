// The object file writer: the compiled program as one text file, in the
// format of common/object_format.h.
//
// The file is replaced as replace_file does it: through a temporary file
// renamed over it once complete (or in place where no new file can replace
// it), so a failed run never destroys or truncates an existing object file.
#pragma once

#include <cstdio>

namespace varlok::compiler {

void write_object_file(const char* path);
bool write_symbol_section(std::FILE* file);

}  // namespace varlok::compiler
