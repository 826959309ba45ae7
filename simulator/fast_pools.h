// The stores of the fast evaluator's compiled code (fast_code.h): pools that
// grow with the code a run actually compiles.
//
// A pool is a sequence of chunks that never move once they are had, since
// compiled code points into them (jump targets, a function's code and sites,
// a site's list cells, a call's callee). Chunk k holds first << k items, up to
// `largest`; a piece that needs more contiguous room than the current chunk
// has left goes to the next chunk that is large enough, and the rest of the
// current one stays unused. The pool never holds more than `limit` items in
// all: beyond that it is full, as a fixed pool of that size would be, and
// what does not fit runs in the reference walk. Chunks are kept across runs
// and reused; a chunk the host cannot give throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace varlok::simulator::fast {

template <typename T>
class ChunkPool {
 public:
  constexpr ChunkPool(int first, int largest, int limit)
      : first_(first), largest_(largest), limit_(limit) {}
  ~ChunkPool() {
    for (int k = 0; k < kMaxChunks; ++k) {
      if (chunks_[k] != nullptr) release(chunks_[k], capacity(k));
    }
  }
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Where the next piece starts: in the current chunk when at least `least`
  // items are free there, else in a new one; when the pool is full, in what
  // is left of the current chunk. Sets *room to the items free there, at
  // most `wanted`.
  T* room(int least, int wanted, int* room) {
    if (free_here() < least) open_chunk(least);
    int free = free_here();
    *room = free < wanted ? free : wanted;
    return current_ < 0 ? nullptr : chunks_[current_] + used_;
  }

  // Opens a chunk with at least `least` items free, after the current one;
  // false when the pool is full.
  bool open_chunk(int least) {
    for (int k = current_ + 1; k < kMaxChunks; ++k) {
      int size = capacity(k);
      if (opened_ + size > limit_) return false;
      opened_ += size;
      if (size < least) continue;
      if (chunks_[k] == nullptr) chunks_[k] = acquire(size);
      current_ = k;
      used_ = 0;
      return true;
    }
    return false;
  }

  // The items just written at room()'s place become taken.
  void take(int count) { used_ += count; }

  // A place to come back to, for a piece that is given up.
  struct Mark {
    int chunk;
    int used;
    int opened;
  };
  Mark mark() const { return {current_, used_, opened_}; }
  void rewind(const Mark& m) {
    current_ = m.chunk;
    used_ = m.used;
    opened_ = m.opened;
  }

  // Everything free again, for a new run.
  void reset() { rewind({-1, 0, 0}); }

 private:
  static constexpr int kMaxChunks = 64;

  // A zero-filled chunk: mapped pages, which cost memory only where they
  // are written (an allocator's zero-filling would write them all).
  static T* acquire(int count) {
    std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
#ifdef __linux__
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#else
    void* p = std::calloc(bytes, 1);
    if (p == nullptr) throw std::bad_alloc();
#endif
    return static_cast<T*>(p);
  }
  static void release(T* chunk, int count) {
#ifdef __linux__
    ::munmap(chunk, static_cast<std::size_t>(count) * sizeof(T));
#else
    (void)count;
    std::free(chunk);
#endif
  }

  int capacity(int k) const {
    int size = first_;
    for (int i = 0; i < k && size < largest_; ++i) size *= 2;
    return size < largest_ ? size : largest_;
  }
  int free_here() const { return current_ < 0 ? 0 : capacity(current_) - used_; }

  int first_;
  int largest_;
  int limit_;
  T* chunks_[kMaxChunks] = {};
  int current_ = -1;
  int used_ = 0;
  int opened_ = 0;  // items in the chunks up to the current one
};

}  // namespace varlok::simulator::fast
