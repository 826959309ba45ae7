// The built programs that the reliability tests run, and the shared process
// runner and scratch directories they run them with (tests/support).
#pragma once

#include "tests/support/built_programs.h"
#include "tests/support/process.h"
#include "tests/support/scratch_directory.h"

namespace varlok::reliability {

using test_support::compiler_path;
using test_support::directory_entries;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::RunOptions;
using test_support::run_process;
using test_support::ScratchDirectory;
using test_support::simulator_path;
using test_support::unprivileged_gid;
using test_support::unprivileged_runs_possible;
using test_support::unprivileged_uid;
using test_support::write_file;

}  // namespace varlok::reliability
