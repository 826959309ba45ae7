// Shared pieces of the fuzz targets: a private working directory for object
// files, the in-process runs, and the checks every target applies
// to the end of a run.
//
// The targets run the compiler and the simulator in-process, one input after
// another, so every run resets the cores first and checks afterwards that the
// run ended the way our programs promise to end: with status 0, or with
// status 1 and one known "error: ..." line at the very end of the output. A
// broken promise aborts the process, which libFuzzer records as a finding and
// the replay test reports as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Fuzzing caps each run at this many evaluation steps so that every input
// ends quickly; the programs themselves keep the full limit.
#ifndef VARLOK_FUZZ_STEP_LIMIT
#define VARLOK_FUZZ_STEP_LIMIT 1000000
#endif

namespace varlok::fuzz {

// A fresh directory of this process, created on first use and removed with
// its contents when the process ends.
const std::string& work_directory();
// The path of `name` inside work_directory().
std::string work_path(const char* name);

void write_file(const std::string& path, std::string_view bytes);
// Reads the whole file into `bytes`; false when it cannot be read.
bool read_file(const std::string& path, std::string* bytes);

bool ends_with(std::string_view text, std::string_view suffix);
// The last line of `output` with its line break, or "" when the output does
// not end with a line break.
std::string_view last_line(std::string_view output);

// Reports a broken promise with the run's output and aborts.
[[noreturn]] void fail(const char* what, std::string_view output);

// The simulator targets' inputs: a program, optionally followed by the line
// "#input" and the bytes of standard input. A program whose first non-blank
// byte is a digit or a sign is an object file; any other is source.
struct ProgramInput {
  std::string_view program;
  std::string_view input;
};
ProgramInput split_program_input(const std::uint8_t* data, std::size_t size);

// Puts the program's object file at `path`: an object file as it is, a
// source compiled in-process. False when a source does not compile.
bool prepare_object_file(std::string_view program, const std::string& path);

struct SimulatorRun {
  int status = -1;
  std::string output;
};
// Runs the simulator in-process on the object file at `path` with `input` on
// standard input, on the big evaluation stack and with the step limit
// lowered to `step_limit`.
SimulatorRun run_object_file(const std::string& path, std::string_view input,
                             std::int64_t step_limit = VARLOK_FUZZ_STEP_LIMIT);

// Checks the end of a compiler run on a source with `newlines` line breaks:
// status 1 ends in exactly one known compile error line whose line number
// lies between 1 and newlines + 1. (Status 0 is checked by loading the
// object file, since a listing may print any name.)
void check_compiler_end(int status, std::string_view output, std::size_t newlines);
// Checks the end of a simulator run: status 1 ends in one known fatal error
// (or loader refusal); status 0 is a normal end or system call 13.
void check_simulator_end(int status, std::string_view output);

}  // namespace varlok::fuzz
