// The step engine's tests: a program compiled into a scratch folder with
// its standard input beside it, and the recording options that take a
// checkpoint every `interval` events.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "simulator/run_history.h"
#include "tests/differential/dual_run.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {

struct Program {
  std::string object;
  std::string input;
};

inline Program compiled(const test_support::ScratchDirectory& scratch, const std::string& source,
                        const std::string& input = "") {
  Program p{scratch.file("program.obj"), scratch.file("program.stdin")};
  EXPECT_EQ(compile_source(source, p.object), 0) << source.substr(0, 300);
  test_support::write_file(p.input, input);
  return p;
}

inline simulator::RunHistory::Options every(std::int64_t interval) {
  simulator::RunHistory::Options o;
  o.interval = interval;
  return o;
}

}  // namespace varlok::differential
