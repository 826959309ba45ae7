// The compiler's driver: the phases of one compile, in order.
//
//   built-in names, source from standard input, top-level forms with their
//   listing, resolution, object file
//
// Any error ends the run with its one line and status 1 before the object
// file is replaced.
#pragma once

namespace varlok::compiler {

// Compiles standard input (source_input) into the object file at `path`;
// returns the exit status.
int run_compiler(const char* path);

// Back to the state at program start, for another compile in this process.
void reset_compiler();

}  // namespace varlok::compiler
