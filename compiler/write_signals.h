// The signals while replace_file writes a file, so that no signal leaves a
// temporary file behind or half a file in place.
//
// - The ending signals: every signal whose default action ends the process
//   (SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
//   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the
//   real-time signals), except the ones that report a fault of the program
//   itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGXFSZ.
//   While a TemporaryFile exists, such a signal removes it and then ends the
//   process as it would have; EndingSignalsHeld makes them wait instead.
// - SIGXFSZ, which a write past the file size limit raises, never ends the
//   process while a FileSizeSignalRecorded lives: it is recorded, the write
//   that raised it fails, and file_size_limit_met() turns the whole write
//   into an error.
// A signal that the process ignores stays ignored.
#pragma once

#include <climits>
#include <csignal>
#include <string>

namespace varlok::compiler {

// SIGXFSZ is recorded instead of ending the process while this lives.
class FileSizeSignalRecorded {
 public:
  FileSizeSignalRecorded();
  ~FileSizeSignalRecorded();
  FileSizeSignalRecorded(const FileSizeSignalRecorded&) = delete;
  FileSizeSignalRecorded& operator=(const FileSizeSignalRecorded&) = delete;

 private:
  struct sigaction saved_;
};

// True once SIGXFSZ has arrived since the last FileSizeSignalRecorded began.
bool file_size_limit_met();

// Holds the ending signals back while it lives; they arrive afterwards.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// A new file made from a pattern that ends in XXXXXX, which an ending signal
// removes while it exists. It is removed when this goes away unless it has
// been renamed; the signals' old actions are back from then on. One exists
// at a time: the name the handler removes and the actions it replaced are
// kept in static storage, not on the stack, so that a small stack limit
// (`ulimit -s 16`) holds the write.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& pattern);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // The open file, or -1 when it could not be made (errno tells why).
  int descriptor() const { return descriptor_; }
  // Renames the file to `to`, after which it is no longer removed. False
  // (with errno) when the rename fails.
  bool rename_to(const char* to);

 private:
  int descriptor_ = -1;
  bool installed_ = false;  // the handlers are in place
};

}  // namespace varlok::compiler
