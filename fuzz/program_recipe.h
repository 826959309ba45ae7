// Programs for the evaluator comparison, built from the fuzzer's bytes.
//
// An input that starts with the line "#recipe" is not a program but a
// recipe: the bytes after that line are a stream of choices from which a
// source program, its standard input and a step limit are built. Every
// mutation of the bytes is then a change of the program's structure, so
// fuzzing reaches the paths where the fast evaluator leaves its compiled
// code or stops in the middle of it: stores into code words (the running
// loop's own literal, call targets, list links), sys 3 and sys 4 with
// input, callees that overwrite their saved frame pointer, calls with too
// few or too many arguments (which move the stack down over the code or up
// to its end), runs of two or three leaf arguments that meet the code or the
// stack's end, nests around the depth where code is split into nested code,
// a while whose condition hands over with its value used, and step limits
// that fall anywhere, inside blocks included. Missing bytes read as 0, the
// choice that ends a list, so any byte string is a recipe of a finite
// program that compiles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varlok::fuzz {

inline constexpr std::string_view kRecipeLine = "#recipe\n";

struct Recipe {
  std::string source;
  std::string input;       // standard input of the run
  std::int64_t step_limit; // at most the fuzz builds' limit
};

// Whether the input is a recipe (starts with kRecipeLine).
bool is_recipe(std::string_view input);

// The program of the choice bytes (the input after kRecipeLine).
Recipe program_of_recipe(std::string_view choices, std::int64_t max_step_limit);

}  // namespace varlok::fuzz
