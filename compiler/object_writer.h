// The object file writer: the compiled program as one text file, in the
// format of common/object_format.h.
//
// The file is written next to its final path under a temporary name and
// renamed over it only once every byte is written and the file is closed, so
// a failed run never destroys or truncates an existing object file.
#pragma once

#include <cstdio>

namespace varlok::compiler {

void write_object_file(const char* path);
bool write_symbol_section(std::FILE* file);

}  // namespace varlok::compiler
