// Process runner and scratch directories for the reliability tests (see
// program_runner.h).
#include "tests/reliability/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varlok::reliability {

namespace {

// Appends an option to a sanitizer's option variable; later options win.
void add_sanitizer_option(const char* variable, const char* option) {
  const char* old = std::getenv(variable);
  // An empty variable counts as unset, so the value never starts with a colon: "a=1" becomes
  // "a=1:exitcode=99", while "" becomes "exitcode=99".
  std::string value = old != nullptr && *old != 0 ? std::string(old) + ":" + option : option;
  ::setenv(variable, value.c_str(), 1);
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varlok-rel-XXXXXX").string();
  // mkdtemp puts the chosen name into the buffer it is given, so path_ can be taken from pattern
  // only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // A destructor must not throw, so both calls below report into this error code and a failed
  // removal goes unnoticed.
  std::error_code ignored;
  // A test may have left an entry without write permission for its owner.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

// The streams are files rather than pipes, so a program that writes a lot never blocks on a parent
// that is still waiting for it. A failure to set up the run throws here before the fork, but shows
// as status 126 or 127 after it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::string& directory) {
  // The streams live outside the working directory, so that the directory
  // holds only what the program itself leaves there.
  ScratchDirectory streams;
  const std::string in_path = streams.file("stdin");
  const std::string out_path = streams.file("stdout");
  const std::string err_path = streams.file("stderr");
  write_file(in_path, input);

  // The pointers borrow from program and args, which outlive the exec; execv needs the null at the
  // end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Opened before the chdir, as the paths may be relative to the old directory. A relative
    // program path, however, is looked up from the new one.
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0)
      ::_exit(126);
    // Set in the child only, so the environment of the tests stays as it was.
    add_sanitizer_option("ASAN_OPTIONS", "exitcode=99");
    add_sanitizer_option("UBSAN_OPTIONS", "exitcode=99");
    add_sanitizer_option("LSAN_OPTIONS", "exitcode=99");
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  // A signal can interrupt the wait, so it is repeated until the child is reaped.
  while (::waitpid(child, &wait_status, 0) < 0) {
  }
  RunResult result;
  // Death by a signal is told as a shell does: SIGSEGV, 11, gives 139.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.output = read_file(out_path);
  result.errors = read_file(err_path);
  return result;
}

const std::string& compiler_path() {
  static const std::string path = VARLOKC_PATH;
  return path;
}

const std::string& simulator_path() {
  static const std::string path = VARLOK_PATH;
  return path;
}

// An existing file is cut and rewritten under the same inode, keeping its mode and owner.
void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened throws, while an empty one gives "".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // The iterator's order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varlok::reliability
