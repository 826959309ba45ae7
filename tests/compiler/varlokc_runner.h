// Runs the built varlokc as a separate process on a given source text.
//
// Every run gets a fresh scratch directory of its own: the compiler writes
// "a.obj" into its working directory, so separate directories keep tests that
// run at the same time apart. Before the run the directory holds an old
// object file (or, on request, a directory of that name), so that a test can
// tell a replaced object file from one that a failed compile left alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varlok::compiler_tests {

// What the working directory holds as "a.obj" before the compiler starts.
enum class OldObject { File, Directory };

// The content of the old object file planted before every run.
inline constexpr const char* kOldObject = "0 0\n0\n\n0\n; left by an earlier compile\n";

struct CompileRun {
  std::string listing;                     // everything varlokc wrote to standard output
  int status = -1;                         // exit status; 128 + signal number after a signal
  std::optional<std::string> object;       // "a.obj" afterwards, when it is a regular file
  bool object_is_empty_directory = false;  // "a.obj" afterwards is an empty directory
  std::vector<std::string> others;         // every other entry of the working directory
};

CompileRun run_varlokc(const std::string& source, OldObject old = OldObject::File);

// The whole content of a file; fails the current test when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace varlok::compiler_tests
