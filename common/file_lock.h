// The lock that the compiler and the simulator take on an object file while
// one writes it in place or the other reads it, so that a reader never sees
// half a file and two compiles take turns.
//
// The wait is bounded (kLockWaitMilliseconds): a process that keeps its lock
// (a stale one, or a program of the user's that locks the file for its own
// ends) makes the run fail with its usual line instead of hanging it. When
// the lock is not free at once, one line on standard error says what the
// program waits for.
#pragma once

namespace varlok {

enum class LockKind { Shared, Exclusive };

// Takes a lock of `kind` on the open file `fd`, waiting for it at most
// kLockWaitMilliseconds; before the first wait it prints
// "PROGRAM: waiting for a lock on WHAT that another process holds" on
// standard error. False when another process held the lock all that time;
// true also where the file system has no locks.
bool lock_file(int fd, LockKind kind, const char* program, const char* what);

}  // namespace varlok
