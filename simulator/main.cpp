// varlok: loads an object file and evaluates its `main`.
#include "common/output.h"
#include "simulator/simulator_driver.h"

int main(int argc, char** argv) {
  varlok::fail_writes_instead_of_signals();
  return varlok::simulator::run_simulator_process("varlok", argc, argv);
}
