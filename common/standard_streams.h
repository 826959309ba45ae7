// One scoped redirection of a program's standard streams, for the hosts that
// run the compiler or the simulator inside their own process (the WebAssembly
// modules, the fuzz targets, the tests): while it lasts, standard input
// (source_input, common/tokenizer.h) reads bytes held in memory, and standard
// output (common/output.h) is captured in a string or left on standard
// output. Both are put back when it ends, the output flushed first.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace varlok {

// Standard input alone: source_input reads `bytes` (which must outlive the
// redirection) until the redirection ends.
class ScopedInput {
 public:
  explicit ScopedInput(std::string_view bytes);
  ~ScopedInput();
  ScopedInput(const ScopedInput&) = delete;
  ScopedInput& operator=(const ScopedInput&) = delete;

 private:
  std::FILE* file_;
};

// Standard input from `input`; the output appended to `*output`, or written
// to standard output when `output` is null.
class StandardStreams {
 public:
  StandardStreams(std::string_view input, std::string* output);
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

 private:
  ScopedInput input_;
};

}  // namespace varlok
