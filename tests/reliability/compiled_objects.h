// Programs for the tests of how varlokc writes a.obj, and the object files
// they compile to: a short one and a long one, so that a file that holds
// parts of both shows.
#pragma once

#include <string>

namespace varlok::reliability {

inline constexpr const char* kShortSource = "(def main () () (sys 1 42))";

// A main of `elements` literals `digit` in one `do`: one pair of a.obj each.
std::string long_source(int elements, char digit = '1');

// The object file and the listing that `source` compiles to.
struct Compiled {
  std::string object;
  std::string listing;
};
Compiled compiled(const std::string& source);

}  // namespace varlok::reliability
