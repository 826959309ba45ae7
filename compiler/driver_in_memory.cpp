// The compile of a source held in memory (see driver.h). A file of its own,
// so that varlokc, which never calls it, links nothing of it.
#include <cstdio>

#include "common/standard_streams.h"
#include "compiler/driver.h"
#ifdef VARLOK_RECORD_SOURCE
#include "compiler/source_map.h"
#endif

namespace varlok::compiler {

namespace {

std::string read_back(const char* path) {
  std::string bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  char block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

}  // namespace

void compile_source(std::string_view source, const char* object_path, CompiledSource& out,
                    CompiledHook compiled
#ifdef VARLOK_RECORD_SOURCE
                    , SourceMap* map
#endif
) {
  out = CompiledSource{};
  reset_compiler();
  {
    StandardStreams streams(source, &out.listing);
#ifdef VARLOK_RECORD_SOURCE
    if (map != nullptr) map->start();
#endif
    out.status = run_compiler(object_path, compiled);
#ifdef VARLOK_RECORD_SOURCE
    if (map != nullptr) map->stop();
#endif
  }
  if (out.status == 0) out.object = read_back(object_path);
}

}  // namespace varlok::compiler
