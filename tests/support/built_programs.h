// The paths of the built programs, for the suites that run them as processes
// (target varlok_built_programs, which also builds them first).
#pragma once

#include <string>

namespace varlok::test_support {

inline const std::string& compiler_path() {
  static const std::string path = VARLOKC_PATH;
  return path;
}

inline const std::string& simulator_path() {
  static const std::string path = VARLOK_PATH;
  return path;
}

}  // namespace varlok::test_support
