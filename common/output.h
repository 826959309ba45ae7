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

// Writes "program: message" and a newline on standard error with one
// write(2), from no buffer but the two texts: the line comes out whatever
// is left of the stack or the heap (stdio's unbuffered standard error
// formats into some 8 KiB of stack).
void print_error_line(const char* program, const char* message);

// Makes a write that the system would answer with a signal fail instead:
// SIGPIPE (a pipe or socket whose reader has gone) and SIGXFSZ (a file past
// the file size limit) are ignored from here on, so that such a write
// returns an error and the program ends with its line and status 1. Both
// programs call it first thing.
void fail_writes_instead_of_signals();

}  // namespace varlok
