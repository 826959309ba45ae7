// Scratch directories and file helpers (see scratch_directory.h).
#include "tests/support/scratch_directory.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varlok::test_support {

namespace fs = std::filesystem;

// Makes the directory with mkdtemp, which fills in the six X's in place, so the template has to
// sit in a writable string. path_ is set only once the directory exists.
ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "varlok-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // A test may have left an entry without write permission for its owner.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    // Deleting an entry needs write and search permission on the directory that holds it, so owner
    // rights are added to directories only. Links are left out because fs::permissions follows
    // them and would change a directory outside this one.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The iterator does not visit path_ itself, so its own rights are restored separately before the
  // removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order; sorting lets a test compare the names with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varlok::test_support
