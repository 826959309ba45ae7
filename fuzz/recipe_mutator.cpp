// libFuzzer's custom mutator for the evaluator comparison (linked into the
// libFuzzer build only; the replay has no mutator).
//
// A recipe (program_recipe.h) keeps its first line, and only its choice
// bytes are mutated, so that every mutation changes the generated program's
// structure. Any other input is mutated as bytes, and now and then becomes
// a fresh recipe of random choices, so that a corpus without recipes grows
// some.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "fuzz/program_recipe.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  using varlok::fuzz::kRecipeLine;
  const std::size_t head = kRecipeLine.size();
  std::minstd_rand random(seed);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (max_size <= head + 1) return LLVMFuzzerMutate(data, size, max_size);
  if (varlok::fuzz::is_recipe(input)) {
    if (size == head) data[size++] = static_cast<std::uint8_t>(random());
    return head + LLVMFuzzerMutate(data + head, size - head, max_size - head);
  }
  if (random() % 8 != 0) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, kRecipeLine.data(), head);
  std::size_t choices = 16 + random() % 240;
  if (choices > max_size - head) choices = max_size - head;
  for (std::size_t k = 0; k < choices; ++k) data[head + k] = static_cast<std::uint8_t>(random());
  return head + choices;
}
