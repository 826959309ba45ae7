// varlokc: compiles the program on standard input into "a.obj".
#include <cstdio>

#include "compiler/driver.h"
#include "common/output.h"

int main(int argc, char**) {
  varlok::fail_writes_instead_of_signals();
  // A file name given as an argument is a common slip: say where the program
  // is read from before the compiler waits for it.
  if (argc > 1) {
    std::fputs("varlokc: arguments are ignored; the program is read from standard input\n", stderr);
  }
  varlok::compiler::reset_compiler();
  int status = varlok::compiler::run_compiler("a.obj");
  if (varlok::output_failed()) {
    varlok::print_error_line("varlokc", "cannot write the listing");
    return 1;
  }
  return status;
}
