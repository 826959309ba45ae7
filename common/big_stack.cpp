// A stack of its own for a piece of work (see big_stack.h): mapped whole,
// with one inaccessible page at its low end, and unmapped when the work is
// done. The caller waits for the work, so it runs exactly as if it were
// called in place.

#include "common/big_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

namespace varlok {

thread_local std::uintptr_t stack_floor = 0;

namespace {

struct Job {
  const std::function<void()>* work;
  std::uintptr_t floor;
  std::exception_ptr failure;
};

void run_job(Job* job) {
  std::uintptr_t outer = stack_floor;
  stack_floor = job->floor;
  try {
    (*job->work)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  stack_floor = outer;
}

void* run_job_on_thread(void* raw) {
  run_job(static_cast<Job*>(raw));
  return nullptr;
}

// The job of the context switched to; one at a time per thread.
thread_local Job* context_job = nullptr;

[[maybe_unused]] void run_context_job() { run_job(context_job); }

// A mapped stack, unmapped again when it goes.
class MappedStack {
 public:
  // The largest of 2 * wanted, wanted, wanted / 2 and so on that the host
  // can give is found, and half of it is taken: as much again stays for
  // whatever else the work needs (the fast evaluator's code and registers).
  // So the whole stack is had where the host gives that much twice over.
  explicit MappedStack(std::size_t wanted) {
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    guard_ = page;
    auto pages = [page](std::size_t n) { return (n + page - 1) / page * page; };
    for (std::size_t probe = 2 * wanted; probe >= 2 * kLeastStackBytes; probe /= 2) {
      if (!map(pages(probe))) continue;
      unmap();
      if (map(pages(probe / 2))) break;
    }
    if (base_ == nullptr) map(pages(kLeastStackBytes));
    if (base_ != nullptr) ::mprotect(base_, page, PROT_NONE);
  }
  ~MappedStack() { unmap(); }
  MappedStack(const MappedStack&) = delete;
  MappedStack& operator=(const MappedStack&) = delete;

  bool mapped() const { return base_ != nullptr; }
  // The usable part, above the guard page.
  char* low() const { return static_cast<char*>(base_) + guard_; }
  std::size_t usable() const { return size_ - guard_; }

 private:
  bool map(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = p;
    size_ = size;
    return true;
  }
  void unmap() {
    if (base_ != nullptr) ::munmap(base_, size_);
    base_ = nullptr;
  }

  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t guard_ = 0;
};

bool run_on_thread(const MappedStack& stack, Job* job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstack(&attr, stack.low(), stack.usable()) == 0 &&
                 pthread_create(&thread, &attr, run_job_on_thread, job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

bool run_on_calling_thread(const MappedStack& stack, Job* job) {
#ifdef __EMSCRIPTEN__
  // No contexts to switch: the work runs on the stack it is called on.
  (void)stack;
  run_job(job);
  return true;
#else
  ucontext_t caller;
  ucontext_t callee;
  if (::getcontext(&callee) != 0) return false;
  callee.uc_stack.ss_sp = stack.low();
  callee.uc_stack.ss_size = stack.usable();
  callee.uc_link = &caller;
  Job* outer = context_job;
  context_job = job;
  ::makecontext(&callee, run_context_job, 0);
  bool switched = ::swapcontext(&caller, &callee) == 0;
  context_job = outer;
  return switched;
#endif
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work,
                    StackThread thread) {
  MappedStack stack(stack_bytes);
  if (!stack.mapped()) throw std::runtime_error("cannot reserve the evaluation stack");
  Job job{&work, reinterpret_cast<std::uintptr_t>(stack.low()) + kStackReserveBytes, nullptr};
  bool ran = thread == StackThread::Calling ? run_on_calling_thread(stack, &job)
                                            : run_on_thread(stack, &job);
  if (!ran) throw std::runtime_error("cannot reserve the evaluation stack");
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace varlok
