// varlokc: compiles the program on standard input into "a.obj".
#include <cstdio>

#include "compiler/driver.h"
#include "common/output.h"

int main() {
  varlok::compiler::reset_compiler();
  int status = varlok::compiler::run_compiler("a.obj");
  if (varlok::output_failed()) {
    std::fputs("varlokc: cannot write the listing\n", stderr);
    return 1;
  }
  return status;
}
