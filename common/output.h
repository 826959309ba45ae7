// The one buffered standard output of a program, and the way a program ends.
//
// Everything either program prints (listing, trees, system-call output, error
// lines) goes through this buffer in program order. The buffer is written out
// when it fills and on every way out. Tests and fuzzers may capture it in a
// string instead of file descriptor 1.
//
// A program never calls exit(): it throws ProgramExit, which the program's
// main (or a test) catches after the fault has printed its line. That keeps
// the cores runnable in-process.
#pragma once

#include <cstdint>
#include <string>

namespace varlok {

struct ProgramExit {
  int status;
};

[[noreturn]] void exit_program(int status);

void print_char(char c);
void print_bytes(const char* text, std::size_t length);
void print_string(const char* text);
void print_number(std::int64_t value);
// Prints text whose control bytes (0 to 31 and 127) are written as \xHH, so
// that a path in an error message never breaks its line.
void print_escaped(const char* text);
void flush_output();
// Drops anything buffered and not yet written (used when resetting a core).
void discard_output();

// Sends all further output to `sink` (appended) instead of standard output;
// nullptr goes back to standard output.
void capture_output(std::string* sink);

// True when the last write to standard output failed.
bool output_failed();

}  // namespace varlok
