// A small deterministic generator for the benchmarks' inputs, so that every
// run measures the same text or object file.
#pragma once

#include <cstdint>

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}

  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};
