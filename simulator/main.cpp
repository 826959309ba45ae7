// varlok: loads an object file and evaluates its `main`.
#include "simulator/simulator_driver.h"

int main(int argc, char** argv) {
  return varlok::simulator::run_simulator_process("varlok", argc, argv);
}
