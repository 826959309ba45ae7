// Fuzz target: the compiler on arbitrary source bytes.
//
// Each input is one source program on standard input. The whole compile runs
// in-process: listing, resolution and the object file, written into this
// process's working directory over an existing "a.obj". Afterwards:
// - a failed compile ends with one known compile error line, and the old
//   "a.obj" is still there byte for byte;
// - a successful compile has replaced "a.obj" with a file that the simulator's
//   loader accepts as it stands (everything the compiler writes must load).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/driver.h"
#include "fuzz/fuzz_support.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "common/output.h"
#include "common/tokenizer.h"

namespace {

constexpr const char* kOldObjectFile = "old object file\n";

int compile(const std::uint8_t* data, std::size_t size, const std::string& path,
            std::string* output) {
  varlok::compiler::CompiledSource compiled;
  varlok::compiler::compile_source(std::string_view(reinterpret_cast<const char*>(data), size),
                                   path.c_str(), compiled);
  *output = std::move(compiled.listing);
  return compiled.status;
}

// The loader must take the object file without a refusal.
void check_loads(const std::string& path) {
  varlok::simulator::reset_simulator();
  std::string output;
  varlok::capture_output(&output);
  bool refused = false;
  try {
    varlok::simulator::load_object_file(path.c_str());
  } catch (const varlok::ProgramExit&) {
    refused = true;
  }
  varlok::flush_output();
  varlok::capture_output(nullptr);
  if (refused || !output.empty()) varlok::fuzz::fail("the loader refused a compiled file", output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = varlok::fuzz::work_path("a.obj");
  varlok::fuzz::write_file(path, kOldObjectFile);

  std::string output;
  int status = compile(data, size, path, &output);
  std::size_t newlines = static_cast<std::size_t>(std::count(data, data + size, '\n'));
  varlok::fuzz::check_compiler_end(status, output, newlines);

  std::string object;
  if (!varlok::fuzz::read_file(path, &object)) varlok::fuzz::fail("a.obj is gone", output);
  if (status != 0) {
    if (object != kOldObjectFile) varlok::fuzz::fail("a failed compile changed a.obj", output);
    return 0;
  }
  if (object == kOldObjectFile)
    varlok::fuzz::fail("a successful compile kept the old a.obj", output);
  check_loads(path);
  return 0;
}
