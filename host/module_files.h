// Files of the WebAssembly modules' own in-memory file system: the page, the
// language server and the debug adapter hand a source, an object file or an
// input to the compiler and the simulator by writing it there.
#pragma once

#include <cstddef>
#include <cstdio>

namespace varlok::host {

// Writes `length` bytes to `path`; false when any of it could not be written.
inline bool write_file(const char* path, const char* bytes, int length) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, static_cast<std::size_t>(length), f) ==
            static_cast<std::size_t>(length);
  return std::fclose(f) == 0 && ok;
}

}  // namespace varlok::host
