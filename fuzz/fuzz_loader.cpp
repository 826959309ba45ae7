// Fuzz target: the simulator's loader on arbitrary object-file bytes.
//
// Each input is written as an object file and loaded and relocated
// in-process. The loader either takes the file silently, leaving heap_top
// inside Memory, or refuses it with exactly "error: bad object file" and
// status 1. It must never read past the file or write outside Memory (the
// sanitizers watch the second).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bounds.h"
#include "fuzz/fuzz_support.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"
#include "common/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = varlok::fuzz::work_path("input.obj");
  varlok::fuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));

  varlok::simulator::reset_simulator();
  std::string output;
  varlok::capture_output(&output);
  int status = 0;
  try {
    varlok::simulator::load_object_file(path.c_str());
  } catch (const varlok::ProgramExit& e) {
    status = e.status;
  }
  varlok::flush_output();
  varlok::capture_output(nullptr);

  if (status != 0) {
    if (status != 1 || output != "error: bad object file\n")
      varlok::fuzz::fail("the loader refused a file without its one error line", output);
    return 0;
  }
  if (!output.empty()) varlok::fuzz::fail("the loader printed while taking a file", output);
  using varlok::simulator::heap_top;
  if (heap_top < 0 || heap_top > varlok::kMemoryWords)
    varlok::fuzz::fail("the loader left heap_top outside Memory", output);
  return 0;
}
