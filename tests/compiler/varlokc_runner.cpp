// Process-level runs of varlokc in scratch directories.
#include "tests/compiler/varlokc_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varlok::compiler_tests {

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A directory under the system's temporary directory, removed with its
// contents when the run is over.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "varlokc-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Starts varlokc in `work` with standard input and output redirected to the
// given files; returns its exit status.
int run_process(const fs::path& work, const fs::path& input, const fs::path& output) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::chdir(work.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)
      ::_exit(126);
    // A compiler that never ends (a fault that loops on the empty tokens
    // behind the text) is stopped by a signal instead of hanging the test;
    // the limit is far beyond any compile here and no result depends on it.
    ::alarm(300);
    ::execl(VARLOKC_PATH, "varlokc", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wait_status = 0;
  if (::waitpid(pid, &wait_status, 0) != pid) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

CompileRun run_varlokc(const std::string& source, OldObject old) {
  CompileRun run;
  ScratchDir scratch;
  if (scratch.path().empty()) {
    ADD_FAILURE() << "cannot create a scratch directory";
    return run;
  }
  const fs::path work = scratch.path() / "work";
  const fs::path input = scratch.path() / "source.vl";
  const fs::path output = scratch.path() / "stdout";
  fs::create_directory(work);
  write_file(input, source);
  if (old == OldObject::File) {
    write_file(work / "a.obj", kOldObject);
  } else {
    fs::create_directory(work / "a.obj");
  }

  run.status = run_process(work, input, output);
  run.listing = read_file(output.string());
  const fs::path object = work / "a.obj";
  if (fs::is_regular_file(object)) run.object = read_file(object.string());
  run.object_is_empty_directory = fs::is_directory(object) && fs::is_empty(object);
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().filename() != "a.obj") run.others.push_back(entry.path().filename());
  }
  return run;
}

}  // namespace varlok::compiler_tests
