// varlok under the host's limits: the address space (`ulimit -v`), the soft
// and the hard stack limit (`ulimit -s`, `ulimit -Hs`).
//
// Four programs take what a run can take: hello; the deepest recursion the
// simulated stack holds; the deepest nesting, a recursion with 60 `+` around
// its call, which the fast evaluator runs on its registers and activations;
// and the same after main has written into its own code, so that the plain
// walk nests it on the host's stack. Under every limit of the table each
// ends with its right output, or with one error line on standard error and
// status 1 after a part of its output; never with a signal. Where the host
// gives the run enough (the rows that say so), the right output is the only
// outcome accepted: hello and every example in 16000 KiB of address space,
// everything in 64000 KiB, and everything under a hard stack limit of 8 MiB.
//
// Sanitizer builds reserve far more address space than any of these limits
// for their shadow memory, so the address-space rows run a plain optimised
// varlok built from the same sources (PLAIN_VARLOK_PATH); the stack rows run
// that one and the suite's own. A sanitizer suite also builds an unoptimised
// varlok under its sanitizers (UNOPTIMISED_VARLOK_PATH), the build that
// takes the most stack per nested evaluation: the row without limits runs
// everything on it too.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/built_programs.h"

namespace varlok::reliability {
namespace {

using test_support::ResourceLimit;

const std::string& plain_simulator_path() {
  static const std::string path = PLAIN_VARLOK_PATH;
  return path;
}

// The error lines of a run that the host did not give what it needed.
const char* const kHostLines[] = {
    "varlok: cannot reserve the evaluation stack\n",
    "varlok: out of host memory\n",
};

std::string wide_recursion(int depth) {
  std::string call = "(f (- n 1))";
  for (int k = 0; k < 60; ++k) call = "(+ 1 " + call + ")";
  return "(def f (n) () (if (= n 0) 0 " + call + "))\n(def main () () (sys 1 (f " +
         std::to_string(depth) + ")))\n";
}

// The deepest nesting after main has stored the word of its own code that it
// reads (the last pair, the main's header): from then on the plain walk runs.
std::string self_modifying_wide_recursion() {
  auto program = [](int header) {
    std::string source = wide_recursion(3968);
    std::size_t call = source.find("(sys 1 (f");
    return "(let zero)\n" + source.substr(0, call) + "(do (setv zero " +
           std::to_string(header) + " (vec zero " + std::to_string(header) + ")) " +
           source.substr(call, source.size() - call - 2) + "))\n";
  };
  ScratchDirectory dir;
  run_process(compiler_path(), {}, program(0), dir.path());
  std::string object = read_file(dir.path() + "/a.obj");
  return program(std::stoi(object.substr(object.find(' ') + 1)));
}

struct Program {
  std::string name;
  std::string source;
  std::string input;
  std::string expected;
};

// The four programs, each compiled once into a directory of its own.
struct CompiledPrograms {
  CompiledPrograms() {
    const std::string examples = VARLOK_EXAMPLES_DIR;
    add("Hello", read_file(examples + "/hello.vl"), read_file(examples + "/hello.expected"));
    add("DeepestRecursion",
        "(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f 4998)))\n",
        "4998");
    add("DeepestNesting", wide_recursion(3968), std::to_string(60 * 3968));
    add("SelfModifyingNesting", self_modifying_wide_recursion(), std::to_string(60 * 3968));
  }
  void add(std::string name, std::string source, std::string expected) {
    programs.push_back({std::move(name), std::move(source), "", std::move(expected)});
    dirs.push_back(std::make_unique<ScratchDirectory>());
    ProcessResult r = run_process(compiler_path(), {}, programs.back().source, dirs.back()->path());
    if (r.status != 0) throw std::runtime_error("does not compile: " + programs.back().name);
  }
  std::vector<Program> programs;
  std::vector<std::unique_ptr<ScratchDirectory>> dirs;
};

// Kept for the whole run, and removed with their directories at its end.
CompiledPrograms& compiled() {
  static CompiledPrograms programs;
  return programs;
}

struct LimitRow {
  const char* name;
  unsigned long address_kib;  // 0: none
  unsigned long stack_kib;    // soft stack limit; 0: as it is
  unsigned long hard_stack_kib;
  // Programs that must print their right output under these limits (by
  // index into CompiledPrograms); the others may end with a host line.
  std::vector<int> must_run;
};

void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.name; }

std::vector<ResourceLimit> limits_of(const LimitRow& row) {
  std::vector<ResourceLimit> limits;
  if (row.hard_stack_kib != 0 || row.stack_kib != 0) {
    limits.push_back({RLIMIT_STACK, row.stack_kib, row.hard_stack_kib});
  }
  if (row.address_kib != 0) limits.push_back({RLIMIT_AS, row.address_kib, row.address_kib});
  return limits;
}

// Checks one run: the right output, or a part of it followed by one host
// line and status 1. Returns whether it printed the right output.
bool check_run(const ProcessResult& r, const Program& p, const std::string& where) {
  if (r.status == 0 && r.output == p.expected && r.errors.empty()) return true;
  EXPECT_EQ(r.status, 1) << where << ": output " << r.output.substr(0, 200) << " errors "
                         << r.errors;
  bool host_line = false;
  for (const char* line : kHostLines) host_line = host_line || r.errors == line;
  EXPECT_TRUE(host_line) << where << ": standard error is " << r.errors;
  EXPECT_EQ(p.expected.compare(0, r.output.size(), r.output), 0)
      << where << ": output " << r.output.substr(0, 200);
  return false;
}

class HostLimits : public ::testing::TestWithParam<LimitRow> {};

TEST_P(HostLimits, EveryProgramEndsWithItsOutputOrOneErrorLine) {
  const LimitRow& row = GetParam();
  std::vector<std::string> simulators = {plain_simulator_path()};
  // The suite's own build under the stack rows too, where it is another one.
  if (row.address_kib == 0 && simulator_path() != plain_simulator_path()) {
    simulators.push_back(simulator_path());
  }
  const std::string unoptimised = UNOPTIMISED_VARLOK_PATH;
  if (row.address_kib == 0 && row.stack_kib == 0 && row.hard_stack_kib == 0 &&
      !unoptimised.empty()) {
    simulators.push_back(unoptimised);
  }
  RunOptions options;
  options.limits = limits_of(row);
  CompiledPrograms& c = compiled();
  for (const std::string& simulator : simulators) {
    for (std::size_t i = 0; i < c.programs.size(); ++i) {
      const Program& p = c.programs[i];
      std::string where = p.name + " on " + simulator;
      ProcessResult r = run_process(simulator, {"a.obj"}, p.input, c.dirs[i]->path(), options);
      bool ran = check_run(r, p, where);
      bool must = false;
      for (int k : row.must_run) must = must || k == static_cast<int>(i);
      if (must) {
        EXPECT_TRUE(ran) << where << " did not run: " << r.errors;
      }
    }
  }
}

const std::vector<int> kAll = {0, 1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Table, HostLimits,
    ::testing::Values(
        LimitRow{"None", 0, 0, 0, kAll},
        LimitRow{"Address6000", 6000, 0, 0, {}},
        LimitRow{"Address8000", 8000, 0, 0, {}},
        LimitRow{"Address16000", 16000, 0, 0, {0}},
        LimitRow{"Address24000", 24000, 0, 0, {0}},
        LimitRow{"Address32000", 32000, 0, 0, {0}},
        LimitRow{"Address48000", 48000, 0, 0, {0}},
        LimitRow{"Address64000", 64000, 0, 0, kAll},
        LimitRow{"Address70000", 70000, 0, 0, kAll},
        LimitRow{"Address1000000", 1000000, 0, 0, kAll},
        LimitRow{"Stack64", 0, 64, 0, kAll},
        LimitRow{"Stack8192", 0, 8192, 0, kAll},
        LimitRow{"StackUnlimitedHard8192", 0, 0, 8192, kAll},
        LimitRow{"HardStack8192Address1000000", 1000000, 0, 8192, kAll},
        LimitRow{"HardStack1024Address64000", 64000, 0, 1024, kAll},
        LimitRow{"HardStack8192Address16000", 16000, 0, 8192, {0}},
        LimitRow{"Stack64Address32000", 32000, 64, 0, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every example, with its input, prints what it is expected to, and nothing
// on standard error, under `limit`.
void expect_every_example_runs_under(const ResourceLimit& limit) {
  RunOptions options;
  options.limits = {limit};
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VARLOK_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".vl") continue;
    std::filesystem::path base = entry.path();
    base.replace_extension();
    std::string input;
    if (std::filesystem::exists(base.string() + ".stdin")) input = read_file(base.string() + ".stdin");
    ScratchDirectory dir;
    ASSERT_EQ(run_process(compiler_path(), {}, read_file(entry.path()), dir.path()).status, 0);
    ProcessResult r = run_process(plain_simulator_path(), {"a.obj"}, input, dir.path(), options);
    EXPECT_EQ(r.status, 0) << entry.path() << ": " << r.errors;
    EXPECT_EQ(r.output, read_file(base.string() + ".expected")) << entry.path();
    EXPECT_EQ(r.errors, "") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0);
}

TEST(HostLimits, EveryExampleRunsIn16000KiB) {
  expect_every_example_runs_under({RLIMIT_AS, 16000, 16000});
}

// The least limit on the data segment (`ulimit -d`) under which the manual
// page says varlok starts: "of less than about N KiB".
unsigned long documented_least_data_segment() {
  const std::string page = read_file(std::string(VARLOK_DOCS_DIR) + "/varlok.1");
  const std::string before = "ulimit \\-d\" )\nof less than about ";
  std::size_t at = page.find(before);
  if (at == std::string::npos) return 0;
  at += before.size();
  return std::stoul(page.substr(at, page.find(' ', at) - at));
}

// The limit on the data segment, which counts the evaluation stack as the
// limit on the address space does, as the manual page gives its figures:
// from the least one on, every program ends with its output or one host
// line; every example runs in 16000 KiB and everything in 64000 KiB; far
// below the least one the system ends varlok before it starts.
TEST(HostLimits, DataSegmentAsTheManualPageSaysIt) {
  const unsigned long least = documented_least_data_segment();
  ASSERT_GT(least, 0u) << "docs/varlok.1 gives no least limit on the data segment";
  CompiledPrograms& c = compiled();
  struct Row {
    unsigned long kib;
    std::vector<int> must_run;
  };
  for (const Row& row : {Row{least, {}}, Row{16000, {0}}, Row{64000, kAll}}) {
    RunOptions options;
    options.limits = {{RLIMIT_DATA, row.kib, row.kib}};
    for (std::size_t i = 0; i < c.programs.size(); ++i) {
      const Program& p = c.programs[i];
      const std::string where = p.name + " under ulimit -d " + std::to_string(row.kib);
      ProcessResult r =
          run_process(plain_simulator_path(), {"a.obj"}, p.input, c.dirs[i]->path(), options);
      bool ran = check_run(r, p, where);
      for (int k : row.must_run) {
        if (k == static_cast<int>(i)) {
          EXPECT_TRUE(ran) << where << " did not run: " << r.errors;
        }
      }
    }
  }
  RunOptions options;
  options.limits = {{RLIMIT_DATA, least / 2, least / 2}};
  ProcessResult r = run_process(plain_simulator_path(), {"a.obj"}, "", c.dirs[0]->path(), options);
  EXPECT_GT(r.status, 128) << "not ended by a signal under ulimit -d " << least / 2;
  EXPECT_EQ(r.output, "");
}

TEST(HostLimits, EveryExampleRunsIn16000KiBOfDataSegment) {
  expect_every_example_runs_under({RLIMIT_DATA, 16000, 16000});
}

}  // namespace
}  // namespace varlok::reliability
