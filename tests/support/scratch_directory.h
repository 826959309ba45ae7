// Scratch directories and whole-file reads and writes for every test suite.
//
// A ScratchDirectory is made under the system's temporary directory (TMPDIR)
// when it is created and removed with everything in it when it goes away, so
// that no test leaves anything behind, and tests that run at the same time
// (ctest -j) never share a working directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varlok::test_support {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Each throws std::runtime_error when the file cannot be written or read.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
// The names of the entries of a directory, sorted.
std::vector<std::string> directory_entries(const std::string& path);

}  // namespace varlok::test_support
