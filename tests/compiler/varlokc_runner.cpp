// Process-level runs of varlokc in scratch directories, with the suites'
// shared process runner.
#include "tests/compiler/varlokc_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/scratch_directory.h"

namespace varlok::compiler_tests {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  try {
    return test_support::read_file(path);
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
    return "";
  }
}

CompileRun run_varlokc(const std::string& source, OldObject old) {
  CompileRun run;
  test_support::ScratchDirectory scratch;
  const fs::path work = scratch.file("work");
  fs::create_directory(work);
  if (old == OldObject::File) {
    test_support::write_file((work / "a.obj").string(), kOldObject);
  } else {
    fs::create_directory(work / "a.obj");
  }

  test_support::ProcessResult result =
      test_support::run_process(VARLOKC_PATH, {}, source, work.string());
  run.status = result.status;
  run.listing = result.output;
  const fs::path object = work / "a.obj";
  if (fs::is_regular_file(object)) run.object = read_file(object.string());
  run.object_is_empty_directory = fs::is_directory(object) && fs::is_empty(object);
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().filename() != "a.obj") run.others.push_back(entry.path().filename());
  }
  return run;
}

}  // namespace varlok::compiler_tests
