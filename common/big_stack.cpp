// A thread with a stack of a chosen size, joined at once: the caller waits,
// so the work runs exactly as if it were called in place.

#include "common/big_stack.h"

#include <pthread.h>
#include <sys/resource.h>

#include <exception>
#include <stdexcept>

namespace varlok {

namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr failure;
};

void* run_job(void* raw) {
  Job* job = static_cast<Job*>(raw);
  try {
    (*job->work)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  Job job{&work, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) throw std::runtime_error("cannot reserve the evaluation stack");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}

bool raise_stack_limit(std::size_t stack_bytes) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= stack_bytes) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < stack_bytes) return false;
  limit.rlim_cur = stack_bytes;
  return setrlimit(RLIMIT_STACK, &limit) == 0;
}

}  // namespace varlok
