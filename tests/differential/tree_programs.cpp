// The programs of the source tree as test parameters (see tree_programs.h).
// The tree's root is VARLOK_SOURCE_DIR, defined by the suite's build.
#include "tests/differential/tree_programs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tests/support/scratch_directory.h"

namespace varlok::differential {

namespace fs = std::filesystem;

// Turns program files on disk into test parameters: each path found here, relative to the root, is
// later resolved against that same root by input_for and reduced to a test name by test_name.
std::vector<std::string> sources_under(const std::vector<std::string>& folders) {
  std::vector<std::string> found;
  for (const std::string& folder : folders) {
    fs::path root = fs::path(VARLOK_SOURCE_DIR) / folder;
    // The iterator's constructor throws on a missing folder.
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".vl") {
        found.push_back(fs::relative(entry.path(), VARLOK_SOURCE_DIR).string());
      }
    }
  }
  // Directory iteration order is unspecified; sorting keeps the parameter order stable between
  // runs.
  std::sort(found.begin(), found.end());
  return found;
}

std::string input_for(const std::string& relative) {
  fs::path stdin_file = fs::path(VARLOK_SOURCE_DIR) / relative;
  // Only the last extension changes: "a/b.vl" looks for "a/b.stdin".
  stdin_file.replace_extension(".stdin");
  return fs::exists(stdin_file) ? test_support::read_file(stdin_file.string()) : kDefaultInput;
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  // std::isalnum is undefined for negative values, which a plain char may hold; "a/b-1.vl" becomes
  // "a_b_1_vl".
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace varlok::differential
