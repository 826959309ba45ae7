// The compiler's driver: the phases of one compile, in order.
//
//   built-in names, source from standard input, top-level forms with their
//   listing, resolution, object file
//
// Any error ends the run with its one line and status 1 before the object
// file is replaced.
#pragma once

#include <string>
#include <string_view>

namespace varlok::compiler {

// Called once every top-level form is compiled and before the resolution
// pass rewrites the trees: the code heap then holds the trees exactly as the
// listing printed them.
using CompiledHook = void (*)();

// Compiles standard input (source_input) into the object file at `path`;
// returns the exit status. `compiled`, when given, is called between the
// forms and the resolution pass.
int run_compiler(const char* path, CompiledHook compiled = nullptr);

// Back to the state at program start, for another compile in this process.
void reset_compiler();

// One compile of a source held in memory, for the hosts that compile in
// their own process (compiler/driver_in_memory.cpp).
struct CompiledSource {
  int status = -1;      // varlokc's exit status
  std::string listing;  // what varlokc prints, its error line included
  std::string object;   // the object file's bytes; empty unless status is 0
};

#ifdef VARLOK_RECORD_SOURCE
class SourceMap;
#endif

// Compiles `source` exactly as varlokc compiles the same bytes on its
// standard input: resets the compiler, reads the bytes and captures the
// listing on one scoped redirection of the standard streams, and writes the
// object file at `object_path` (a file of the host's own; a failed compile
// leaves what was there), whose bytes come back in `out.object`. The listing
// grows in `out.listing` as the compile prints, so that `compiled` may send
// output elsewhere for a while and back with capture_output(&out.listing).
// With the source recorder built in, `map`, when given, records the compile.
void compile_source(std::string_view source, const char* object_path, CompiledSource& out,
                    CompiledHook compiled = nullptr
#ifdef VARLOK_RECORD_SOURCE
                    , SourceMap* map = nullptr
#endif
);

}  // namespace varlok::compiler
