// The shapes the fast evaluator's compiler gives a few programs, read from
// the listing of their flat form (flat_dump.h): the joins are made where
// they may be (so that the every-limit cases of the differential tests meet
// them) and refused where an evaluation or a label comes between.
#include <gtest/gtest.h>

#include <string>

#include "tests/differential/dual_run.h"
#include "tests/differential/flat_dump.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

struct Shape {
  const char* main_body;  // main has the local j; add and add3 are defined
  const char* present;    // in main's listing
  const char* absent;     // not in it ("" for nothing)
};

const Shape kShapes[] = {
    {"(add 6 3)", "PushMore K6 K3 ", "Push K"},
    {"(add3 1 2 3)", "PushMore K1 K2 K3 ", "Push K"},
    {"(add3 j 2 (+ j 1))", "PushMore F-1 K2 ", ":   Operator +"},
    {"(add3 j 2 (+ j 1))", "PushOperator + F-1 K1", ":   Push "},
    // A leaf after a pushed operator is pushed on its own.
    {"(add (+ j 1) 3)", "Push K3", "PushMore"},
    {"(add (add 1 2) 3)", "PushMore R0 K3", ""},
    // Two evaluations more than a leaf's come between 1 and the 3 of the do.
    {"(add3 1 (do 2 3) 4)", "Push K1 ", "PushMore K1"},
    {"(while (< j 5) (set j (* j 2)))", "LoopStep * F-1 K2 F-1", "Store"},
    {"(while (< j 5) (set j (- j 1)))", "LoopStep - F-1 K1 F-1", "Jump "},
    // The step of a loop whose value is kept goes through the move.
    {"(sys 1 (while (< j 5) (set j (+ j 1))))", "LoopStep +", "Store"},
    // A store that is not the last of the body, or not of an operator's
    // value, stays a store.
    {"(while (< j 5) (do (set j (+ j 1)) (sys 1 j)))", "Store R", "LoopStep"},
    {"(while (< j 5) (set j (add j 1)))", "Store R", "LoopStep"},
};

TEST(FlatCode, JoinsWhereTheyMayBe) {
  test_support::ScratchDirectory scratch;
  std::string object = scratch.file("shape.obj");
  for (const Shape& shape : kShapes) {
    std::string source =
        "(def add (a b) () (+ a b))\n(def add3 (a b c) () (+ a (+ b c)))\n"
        "(def main () (j) " +
        std::string(shape.main_body) + ")\n";
    ASSERT_EQ(compile_source(source, object), 0) << source;
    std::string listing = dump_function_of_object(object);
    EXPECT_NE(listing.find(shape.present), std::string::npos)
        << shape.main_body << "\n" << listing;
    if (*shape.absent != '\0') {
      EXPECT_EQ(listing.find(shape.absent), std::string::npos)
          << shape.main_body << "\n" << listing;
    }
  }
}

}  // namespace
}  // namespace varlok::differential
