// The evaluator fuzzer's programs (fuzz/program_recipe.h) in the suite:
// recipes of pseudo-random choices, each a program with hand-overs, stores
// into code, nests around the split into nested code, leaf pushes at the
// stack's end and a step limit anywhere, compared on both evaluators.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz/program_recipe.h"
#include "tests/differential/compare.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

TEST(Generated, Recipes) {
  test_support::ScratchDirectory scratch;
  std::string object = scratch.file("recipe.obj");
  int compiled = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::string choices;
    for (int k = 0; k < 160; ++k) choices.push_back(static_cast<char>(random() & 0xFF));
    fuzz::Recipe recipe = fuzz::program_of_recipe(choices, 300000);
    // A recipe may make a source too long to compile; most compile.
    if (compile_source(recipe.source, object) != 0) continue;
    ++compiled;
    Compared c = compare_object(object, recipe.input, recipe.step_limit);
    EXPECT_EQ(differences(c.reference, c.fast), "")
        << "seed " << seed << ", step limit " << recipe.step_limit << ":\n" << recipe.source;
  }
  EXPECT_GT(compiled, 250);
}

}  // namespace
}  // namespace varlok::differential
