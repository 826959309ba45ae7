// The programs of the source tree as test parameters, for the suites that
// run every one of them (differential_test.cpp, stepping_test.cpp): the .vl
// files under some folders of the tree, each one's standard input, and a
// test name made of its path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varlok::differential {

// The standard input of a program that has no NAME.stdin, and of generated
// programs.
inline constexpr const char* kDefaultInput =
    "12 345 -6 word (list of tokens) 7\n\"text\" 8 9\nlast line";

// The .vl files under the folders (relative to the tree's root, missing ones
// skipped), as paths relative to the root, sorted.
std::vector<std::string> sources_under(const std::vector<std::string>& folders);

// The program's NAME.stdin beside it, or kDefaultInput when it has none.
std::string input_for(const std::string& relative);

// The path with every character other than a letter or digit made '_'.
std::string test_name(const testing::TestParamInfo<std::string>& info);

}  // namespace varlok::differential
