// The programs and their object files (see compiled_objects.h).
#include "tests/reliability/compiled_objects.h"

#include <stdexcept>

#include "tests/reliability/built_programs.h"

namespace varlok::reliability {

// With elements 2 and digit '1' the result is "(def main () () (do 1 1))"; zero or a negative
// count leaves the do empty.
std::string long_source(int elements, char digit) {
  std::string source = "(def main () () (do";
  for (int k = 0; k < elements; ++k) {
    source += ' ';
    source += digit;
  }
  return source + "))";
}

Compiled compiled(const std::string& source) {
  ScratchDirectory dir;
  ProcessResult r = run_process(compiler_path(), {}, source, dir.path());
  // A throw stops the caller before a.obj is read after a failed compile.
  if (r.status != 0) throw std::runtime_error("the test program does not compile: " + r.output);
  // The object is read while dir is still in scope.
  return {read_file(dir.file("a.obj")), r.output};
}

}  // namespace varlok::reliability
