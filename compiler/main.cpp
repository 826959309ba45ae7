// varlokc: compiles the program on standard input into "a.obj".
#include "driver.h"

int main() {
  varlok::compiler::reset_compiler();
  return varlok::compiler::run_compiler("a.obj");
}
