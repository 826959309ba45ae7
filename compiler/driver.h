// The compiler's driver: the phases of one compile, in order.
//
//   built-in names, source from standard input, top-level forms with their
//   listing, resolution, object file
//
// Any error ends the run with its one line and status 1 before the object
// file is replaced.
#pragma once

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

}  // namespace varlok::compiler
