// varlok: loads an object file and evaluates its `main`.
#include <cstdio>
#include <stdexcept>

#include "big_stack.h"
#include "loader.h"
#include "output.h"

int main(int argc, char** argv) {
  int status = 1;
  varlok::simulator::reset_simulator();
  try {
    varlok::run_with_stack(varlok::kEvalStackBytes,
                           [&] { status = varlok::simulator::run_simulator(argc, argv); });
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "varlok: %s\n", e.what());
    return 1;
  }
  if (varlok::output_failed()) {
    std::fputs("varlok: cannot write standard output\n", stderr);
    return 1;
  }
  return status;
}
