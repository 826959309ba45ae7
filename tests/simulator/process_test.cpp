// Runs the built varlok on the fixtures, as a user would, and compares its
// standard output byte for byte and its exit status.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

namespace {

namespace test_support = varlok::test_support;

// Takes tables of cases through one path: run_cases turns names into paths, run_varlok supplies
// the input and a fresh working directory, and run_process starts the program and collects the
// result. The runs are separate processes, so no machine state passes from one case to the next.
// What the program writes to standard error is not compared.
const std::string kFixtures = VARLOK_FIXTURE_DIR;

// Runs varlok with `args` in a scratch directory, standard input from the
// file `input_path`.
test_support::ProcessResult run_varlok(const std::vector<std::string>& args,
                                       const std::string& input_path) {
  // A new directory for every run, kept alive until the process has ended, so that files left by
  // one case can't affect another.
  test_support::ScratchDirectory work;
  // The name /dev/null is a mark for empty input and is not opened. Other inputs are read here in
  // full and passed on as bytes.
  std::string input = input_path == "/dev/null" ? "" : test_support::read_file(input_path);
  return test_support::run_process(VARLOK_PROGRAM, args, input, work.path());
}

struct Case {
  const char* name;
  std::vector<std::string> args;  // fixture names, or paths starting with '/'
  const char* input;              // a fixture name, or nullptr for an empty input
  std::string output;
  int status;
};

// Absolute paths stay as they are, so a refusal can be expected to repeat the exact path, as with
// /nonexistent/missing.obj. Other names are looked up among the fixtures and need not exist, as
// with the ignored "x" and "y".
std::string path_of(const std::string& arg) { return arg[0] == '/' ? arg : kFixtures + "/" + arg; }

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the failing row, since the checks below are shared by all the tables.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(path_of(a));
    test_support::ProcessResult r =
        run_varlok(args, c.input == nullptr ? "/dev/null" : path_of(c.input));
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(VarlokProgram, CommandLineAndLoaderRefusals) {
  // Malformed files share this one message, so the output doesn't show which rule refused a file;
  // each fixture should break just the rule its case names.
  const std::string bad = "error: bad object file\n";
  run_cases({
      {"no argument", {}, nullptr, "usage : varlok objfile\n", 1},
      {"missing file",
       {"/nonexistent/missing.obj"},
       nullptr,
       "error: cannot open /nonexistent/missing.obj\n",
       1},
      {"a directory", {"/"}, nullptr, "error: cannot open /\n", 1},
      {"extra arguments are ignored", {"example_prints_42.obj", "x", "y"}, nullptr, "42", 0},
      {"empty file", {"bad_empty_file.obj"}, nullptr, bad, 1},
      {"odd pair index", {"bad_pair_index_odd.obj"}, nullptr, bad, 1},
      {"pair index 0", {"bad_pair_index_low.obj"}, nullptr, bad, 1},
      {"falling pair index", {"bad_pair_index_not_rising.obj"}, nullptr, bad, 1},
      {"pair index 99996", {"bad_pair_index_above_99994.obj"}, nullptr, bad, 1},
      {"flag 2", {"bad_flag.obj"}, nullptr, bad, 1},
      {"opcode 128", {"bad_opcode_above_127.obj"}, nullptr, bad, 1},
      {"data count -1", {"bad_data_count_negative.obj"}, nullptr, bad, 1},
      {"data count 10001", {"bad_data_count_above_10000.obj"}, nullptr, bad, 1},
      {"data below index 0", {"bad_data_below_memory.obj"}, nullptr, bad, 1},
      {"not a number", {"bad_not_a_number.obj"}, nullptr, bad, 1},
      {"2147483648", {"bad_number_outside_32_bits.obj"}, nullptr, bad, 1},
      {"early end", {"bad_early_end.obj"}, nullptr, bad, 1},
      {"fun header with 255 slots", {"bad_fun_header_255_slots.obj"}, nullptr, bad, 1},
      {"last pair line beyond last_pair", {"bad_last_pair_mismatch.obj"}, nullptr, bad, 1},
      {"last_pair -2", {"bad_last_pair_negative.obj"}, nullptr, bad, 1},
  });
}

TEST(VarlokProgram, RunsPrograms) {
  // The countdown of 100000001 steps is the longest run the step limit allows. Its partner with
  // one step more is among the fatal errors below and must end as an infinite loop.
  run_cases({
      {"the four-pair example", {"example_prints_42.obj"}, nullptr, "42", 0},
      {"frame with arguments and a local",
       {"frame_two_args_one_local.obj"},
       nullptr,
       "10 3 7\n",
       0},
      {"globals and strings", {"globals_and_strings.obj"}, nullptr, "83 105JiZ\n", 0},
      {"100000001 steps", {"countdown_100000001_steps.obj"}, nullptr, "", 0},
  });
}

TEST(VarlokProgram, FatalErrors) {
  // Text printed before a fatal error must still reach standard output ahead of the message, which
  // is why some rows expect a number directly followed by "error:". A message printed past the
  // pending output would change the order.
  const std::string bound = "error: access memory out of bound\n";
  run_cases({
      {"stack overflow by a push",
       {"stack_overflow_push.obj"},
       nullptr,
       "error: stack overflow\n",
       1},
      {"stack overflow by a frame",
       {"stack_overflow_frame.obj"},
       nullptr,
       "error: stack overflow\n",
       1},
      {"pair 100000", {"out_of_bound_pair_100000.obj"}, nullptr, bound, 1},
      {"block index", {"out_of_bound_block_index.obj"}, nullptr, "5" + bound, 1},
      {"local below Memory", {"out_of_bound_local.obj"}, nullptr, bound, 1},
      {"out of memory at load",
       {"out_of_memory_at_load.obj"},
       nullptr,
       "error: out of memory\n",
       1},
      {"heap top 99994", {"heap_top_99994.obj"}, nullptr, "100074error: out of memory\n", 1},
      {"unknown op", {"unknown_op_nil_head.obj"}, nullptr, "0 error: unknown op\n\n", 1},
      {"100000002 steps",
       {"countdown_100000002_steps.obj"},
       nullptr,
       "error: infinite loop\n\n",
       1},
      {"division by zero", {"division_by_zero.obj"}, nullptr, "error: division by zero\n", 1},
      {"undef sys", {"undef_sys.obj"}, nullptr, "7error: undef sys\n", 1},
  });
}

TEST(VarlokProgram, SystemCalls) {
  // The last row gives its expected text an explicit length of 21, because the text contains a
  // zero byte. Built from the literal alone, the string would end at that byte after 18
  // characters, and the final "-1" would be lost.
  run_cases({
      {"printing", {"sys_output.obj"}, nullptr, "-5 78AA (sys.1 (- lit.0 lit.5 ))\n", 0},
      {"heap top", {"sys_heap_top.obj"}, nullptr, "114 124", 0},
      {"exit", {"sys_exit.obj"}, nullptr, "5", 0},
      {"a character, then the rest as a text",
       {"sys_input.obj"},
       "input_char_then_two_lines.txt",
       "88 line 1  line 2 c-1",
       0},
      {"empty input", {"sys_input.obj"}, nullptr, std::string("-1 line 1  line 1 \0-1", 21), 0},
  });
}

}  // namespace
