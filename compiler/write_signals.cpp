// The signals while a file is replaced (see write_signals.h): the set of
// ending signals, the handler that removes the temporary file, and the one
// that records SIGXFSZ.

#include "compiler/write_signals.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varlok::compiler {

namespace {

// Every signal whose default action ends the process, but SIGXFSZ and the
// ones that report a fault of the program itself: those arrive in the middle
// of an instruction that cannot go on, where no handler of ours should run.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                SIGXCPU, SIGVTALRM, SIGPROF, SIGIO}) {
    sigaddset(&set, s);
  }
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
#endif
  return set;
}

bool is_ending(const sigset_t& set, int signal) { return sigismember(&set, signal) == 1; }

// The temporary file that a signal removes, named before it is created, and
// whether it exists. The handler reads nothing else.
char TemporaryPath[PATH_MAX];
volatile std::sig_atomic_t temporary_exists = 0;

// The actions that the handler replaced, given back when the file goes.
struct sigaction SavedActions[NSIG];

// Only async-signal-safe calls: the action is back to its default
// (SA_RESETHAND), so the signal raised again ends the process as it would
// have without the handler, once the handler returns.
extern "C" void remove_temporary_and_raise(int signal) {
  if (temporary_exists != 0) ::unlink(TemporaryPath);
  ::raise(signal);
}

volatile std::sig_atomic_t file_size_signal = 0;

extern "C" void record_file_size_signal(int) { file_size_signal = 1; }

}  // namespace

FileSizeSignalRecorded::FileSizeSignalRecorded() {
  file_size_signal = 0;
  sigaction(SIGXFSZ, nullptr, &saved_);
  if (saved_.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = record_file_size_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &action, nullptr);
}

FileSizeSignalRecorded::~FileSizeSignalRecorded() { sigaction(SIGXFSZ, &saved_, nullptr); }

bool file_size_limit_met() { return file_size_signal != 0; }

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t set = ending_signals();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

TemporaryFile::TemporaryFile(const std::string& pattern) {
  if (pattern.size() >= sizeof TemporaryPath) {
    errno = ENAMETOOLONG;
    return;
  }
  const sigset_t ending = ending_signals();
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_raise;
  action.sa_mask = ending;
  action.sa_flags = SA_RESETHAND;
  // Only where the signal would end the process: an ignored signal stays
  // ignored, and a handler of the process's own (a test harness's timer, a
  // host that embeds the compiler) keeps its signal, which then does not end
  // the process at all.
  for (int s = 1; s < NSIG; ++s) {
    if (!is_ending(ending, s)) continue;
    sigaction(s, nullptr, &SavedActions[s]);
    const bool by_default =
        (SavedActions[s].sa_flags & SA_SIGINFO) == 0 && SavedActions[s].sa_handler == SIG_DFL;
    if (by_default) sigaction(s, &action, nullptr);
  }
  installed_ = true;
  // The name is in place before the file exists, and the file is known to
  // exist as soon as it does.
  EndingSignalsHeld held;
  std::memcpy(TemporaryPath, pattern.c_str(), pattern.size() + 1);
  descriptor_ = ::mkstemp(TemporaryPath);
  temporary_exists = descriptor_ >= 0 ? 1 : 0;
}

bool TemporaryFile::rename_to(const char* to) {
  EndingSignalsHeld held;
  if (std::rename(TemporaryPath, to) != 0) return false;
  temporary_exists = 0;
  return true;
}

TemporaryFile::~TemporaryFile() {
  if (!installed_) return;
  // With the signals held, so that one arriving in between meets the old
  // action once they are let through.
  const int saved_errno = errno;
  EndingSignalsHeld held;
  if (temporary_exists != 0) ::unlink(TemporaryPath);
  temporary_exists = 0;
  const sigset_t ending = ending_signals();
  for (int s = 1; s < NSIG; ++s) {
    if (is_ending(ending, s)) sigaction(s, &SavedActions[s], nullptr);
  }
  errno = saved_errno;
}

}  // namespace varlok::compiler
