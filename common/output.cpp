// The buffered standard output. Output is written with write(2) in blocks of
// 64 KiB, or appended to a capture string; a failed write is remembered so
// that the program can end with status 1.

#include "common/output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>

namespace varlok {

namespace {

// Gathers printed bytes in one static buffer and passes them on in call order. The print functions
// fill the buffer, and write_all empties it into the capture string if one is set, otherwise into
// descriptor 1. This state has no lock, so one thread at a time may print. Error lines bypass the
// buffer.
constexpr std::size_t kOutputBufferSize = 1 << 16;
char output_buffer[kOutputBufferSize];
std::size_t output_length = 0;
std::string* capture_sink = nullptr;
bool write_failed = false;

void write_all(const char* data, std::size_t length) {
  if (capture_sink != nullptr) {
    capture_sink->append(data, length);
    return;
  }
  // write may accept only part of the block, so the loop goes on from the first unwritten byte.
  // After a failure, later blocks are dropped until capture_output clears the flag.
  while (length > 0 && !write_failed) {
    ssize_t n = ::write(1, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed = true;
      return;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void flush_output() {
  write_all(output_buffer, output_length);
  output_length = 0;
}

void discard_output() { output_length = 0; }

void print_bytes(const char* text, std::size_t length) {
  // Text that could fill the buffer alone goes out directly, after the flush that keeps the order.
  if (length >= kOutputBufferSize) {
    flush_output();
    write_all(text, length);
    return;
  }
  if (output_length + length > kOutputBufferSize) flush_output();
  std::memcpy(output_buffer + output_length, text, length);
  output_length += length;
}

void print_char(char c) {
  if (output_length == kOutputBufferSize) flush_output();
  output_buffer[output_length++] = c;
}

void print_string(const char* text) { print_bytes(text, std::strlen(text)); }

void print_number(std::int64_t value) {
  char digits[24];
  int n = 0;
  // Negating as unsigned keeps the lowest int64 value from overflowing.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    // Digits fill from the end: -42 puts '2' at 23, '4' at 22 and '-' at 21, so printing starts at
    // 24 - 3.
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - n++] = '-';
  print_bytes(digits + sizeof digits - n, static_cast<std::size_t>(n));
}

void print_escaped(const char* text) {
  static const char kHex[] = "0123456789abcdef";
  for (const char* p = text; *p != 0; ++p) {
    // Unsigned, so bytes from 128 up pass unchanged; a newline becomes \x0a.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 32 && c != 127) {
      print_char(*p);
      continue;
    }
    print_string("\\x");
    print_char(kHex[c >> 4]);
    print_char(kHex[c & 15]);
  }
}

void capture_output(std::string* sink) {
  // Bytes already buffered belong to the old destination.
  flush_output();
  capture_sink = sink;
  write_failed = false;
}

bool output_failed() { return write_failed; }

void print_error_line(const char* program, const char* message) {
  static const char kSeparator[] = ": ";
  static const char kNewline[] = "\n";
  struct iovec parts[4] = {
      {const_cast<char*>(program), std::strlen(program)},
      {const_cast<char*>(kSeparator), 2},
      {const_cast<char*>(message), std::strlen(message)},
      {const_cast<char*>(kNewline), 1},
  };
  while (::writev(2, parts, 4) < 0 && errno == EINTR) {
  }
}

void fail_writes_instead_of_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// The throw flushes nothing itself.
[[noreturn]] void exit_program(int status) { throw ProgramExit{status}; }

}  // namespace varlok
