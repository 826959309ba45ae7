// Random programs for the differential test, reproducible from a seed.
//
// generate_source writes a well-formed source program: a few functions whose
// recursion is bounded by a depth argument, while loops, globals, a heap
// block, every operator, the access forms and the printing system calls;
// with `self_modifying` it also stores into low Memory words, which hold the
// program's own code. generate_object writes an object file of random code
// trees directly: any opcode, pair links that share and loop, headers of any
// shape, so that every path of the evaluators meets odd code.
#pragma once

#include <cstdint>
#include <string>

namespace varlok::differential {

std::string generate_source(std::uint32_t seed, bool self_modifying);
std::string generate_object(std::uint32_t seed);

}  // namespace varlok::differential
