// The runs of the hosts that carry the simulator in their own process (see
// simulator_driver.h). A file of its own, so that varlok, which never calls
// them, links nothing of them.
#include <cstdio>

#include "common/standard_streams.h"
#include "simulator/simulator_driver.h"

namespace varlok::simulator {

int run_object_file(const char* path, std::string_view input, std::string* output) {
  reset_simulator();
  StandardStreams streams(input, output);
  // varlok's own arguments; run_simulator only reads them.
  char program[] = "varlok";
  char* argv[] = {program, const_cast<char*>(path), nullptr};
  return run_simulator(2, argv);
}

int run_object(std::string_view object, const char* path, std::string_view input,
               std::string* output) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return -1;
  bool written = std::fwrite(object.data(), 1, object.size(), f) == object.size();
  if (std::fclose(f) != 0 || !written) return -1;
  return run_object_file(path, input, output);
}

}  // namespace varlok::simulator
