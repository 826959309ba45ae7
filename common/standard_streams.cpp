// The scoped redirection of the standard streams (see standard_streams.h).
#include "common/standard_streams.h"

#include <cstdlib>
#include <stdexcept>

#include "common/output.h"
#include "common/tokenizer.h"

namespace varlok {

namespace {

#ifdef __EMSCRIPTEN__

// In a WebAssembly module the bytes go through a file of its in-memory file
// system, which the module's stdio has anyway: a memory stream would add
// its own code to every module.
std::FILE* open_bytes(std::string_view bytes) {
  static char path[] = "/tmp/varlok-input";
  std::FILE* f = std::fopen(path, "wb");
  bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr) written = std::fclose(f) == 0 && written;
  f = written ? std::fopen(path, "rb") : nullptr;
  // The open stream keeps the file's bytes, so the name is free for the
  // next redirection, even one inside this one.
  std::remove(path);
  // Only a module out of memory could fail here, and it aborts.
  if (f == nullptr) std::abort();
  return f;
}

#else

// A read-only stream over the bytes. A memory stream of no bytes is refused
// by some C libraries, so an empty input is a stream of one byte that is
// read past at once.
std::FILE* open_bytes(std::string_view bytes) {
  static char one_byte[1] = {0};
  std::FILE* f = nullptr;
  if (bytes.empty()) {
    f = ::fmemopen(one_byte, 1, "r");
    if (f != nullptr) std::fgetc(f);
  } else {
    // A read-only stream never writes into the buffer it is given.
    f = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  }
  if (f == nullptr) throw std::runtime_error("cannot open a stream over the input");
  return f;
}

#endif

}  // namespace

ScopedInput::ScopedInput(std::string_view bytes) : file_(open_bytes(bytes)) {
  source_input = file_;
}

ScopedInput::~ScopedInput() {
  if (source_input == file_) source_input = stdin;
  std::fclose(file_);
}

StandardStreams::StandardStreams(std::string_view input, std::string* output) : input_(input) {
  capture_output(output);
}

StandardStreams::~StandardStreams() {
  flush_output();
  capture_output(nullptr);
}

}  // namespace varlok
