// The working directory, in-process runs and end-of-run checks shared by the
// fuzz targets (see fuzz_support.h).
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/big_stack.h"
#include "compiler/driver.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"
#include "common/output.h"
#include "common/tokenizer.h"

namespace varlok::fuzz {

namespace {

// Removes the working directory and whatever a run left in it.
void remove_work_directory() {
  const std::string& dir = work_directory();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string path = dir + "/" + e->d_name;
      // An object path that a run turned into a directory is removed too.
      if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

// The empty string is refused too, so a number that passes has at least one digit for strtoul to
// read.
bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Every message a compile error can carry.
constexpr std::array<std::string_view, 13> kCompileErrors = {
    "symtab overflow",     "expect (",       "out of heap memory", "out of memory",
    "redefine global var", "expect number",  "redefine enum name", "unknown keyword",
    "source too long",     "token too long", "name too long",      "unexpected end of source",
    "too many locals",
};

// Every line a simulator run can end with at status 1, loader refusals
// included. "unknown op" is checked apart, since its opcode comes first.
constexpr std::array<std::string_view, 11> kFatalErrors = {
    "error: access memory out of bound\n",
    "error: stack overflow\n",
    "error: out of memory\n",
    "error: infinite loop\n\n",
    "error: division by zero\n",
    "error: evaluation too deep\n",
    "error: tree too large\n",
    "error: tree has a cycle\n",
    "error: token too long\n",
    "error: undef sys\n",
    "error: bad object file\n",
};

}  // namespace

const std::string& work_directory() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so pattern holds
    // the real directory name afterwards and can be returned as it is.
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/varlok-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("varlok fuzz: cannot create a working directory");
      std::abort();
    }
    return pattern;
  }();
  // Registered only after dir is built: exit handlers and static destructors run in reverse order,
  // so remove_work_directory still finds the string alive. std::abort runs no exit handlers, so
  // the directory outlives a run that ends in fail.
  static const bool registered = std::atexit(remove_work_directory) == 0;
  (void)registered;
  return dir;
}

std::string work_path(const char* name) { return work_directory() + "/" + name; }

void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may reach the disk only here.
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::perror(path.c_str());
    std::abort();
  }
}

bool read_file(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The search starts before the final line break, so it finds the one that ends the previous line:
// in "a\nb\n" it starts at index 2, finds index 1 and returns "b\n". The result is a view into
// output.
std::string_view last_line(std::string_view output) {
  if (output.empty() || output.back() != '\n') return {};
  std::size_t start = output.find_last_of('\n', output.size() - 2);
  return output.substr(start == std::string_view::npos ? 0 : start + 1);
}

void fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "varlok fuzz: %s\n", what);
  // The tail is shown because the error line stands at the end: of 5000 bytes, those from 3000 on
  // are printed.
  std::size_t shown = output.size() < 2000 ? output.size() : 2000;
  std::fprintf(stderr, "--- last %zu bytes of output ---\n", shown);
  std::fwrite(output.data() + output.size() - shown, 1, shown, stderr);
  std::fprintf(stderr, "\n--- end of output ---\n");
  std::abort();
}

// Splits at the first separator; later "#input" lines stay in the input. The line break before
// "#input" belongs to the separator, so "7\n#input\n12" gives "7" and "12". Both views point into
// data and must not outlive it.
ProgramInput split_program_input(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kInputSeparator = "\n#input\n";
  std::string_view whole(reinterpret_cast<const char*>(data), size);
  std::size_t split = whole.find(kInputSeparator);
  if (split == std::string_view::npos) return {whole, {}};
  return {whole.substr(0, split), whole.substr(split + kInputSeparator.size())};
}

bool prepare_object_file(std::string_view program, const std::string& path) {
  std::size_t first = program.find_first_not_of(" \t\n\r\v\f");
  // An empty or blank program gets 0 here and so goes to the compiler as source.
  char c = first == std::string_view::npos ? 0 : program[first];
  if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
    write_file(path, program);
    return true;
  }
  compiler::CompiledSource compiled;
  compiler::compile_source(program, path.c_str(), compiled);
  return compiled.status == 0;
}

SimulatorRun run_object_file(const std::string& path, std::string_view input,
                             std::int64_t step_limit) {
  simulator::reset_simulator();
  // Both limits are set after the reset, so nothing it does can replace them. The print limit
  // stays at the fixed maximum even when a recipe asks for a smaller step_limit.
  simulator::step_limit = step_limit;
  // A shared tree printed in a loop would otherwise run for hours.
  simulator::print_read_limit = VARLOK_FUZZ_STEP_LIMIT;
  SimulatorRun run;
  run_with_stack(kEvalStackBytes, [&] {
    run.status = simulator::run_object_file(path.c_str(), input, &run.output);
  });
  return run;
}

void check_compiler_end(int status, std::string_view output, std::size_t newlines) {
  if (status == 0) return;
  if (status != 1) fail("compiler exit status is neither 0 nor 1", output);
  std::string_view line = last_line(output);
  constexpr std::string_view kPrefix = "error: ";
  constexpr std::string_view kAtLine = " at line ";
  std::size_t at = line.rfind(kAtLine);
  if (line.substr(0, kPrefix.size()) != kPrefix || at == std::string_view::npos)
    fail("compile failed without a compile error line", output);
  std::string_view message = line.substr(kPrefix.size(), at - kPrefix.size());
  std::string_view number = line.substr(at + kAtLine.size());
  number.remove_suffix(1);  // the line break
  bool known = false;
  for (std::string_view m : kCompileErrors) known = known || m == message;
  if (!known) fail("compile error with an unknown message", output);
  // Nine digits at most keep the value within even a 32-bit unsigned long, so strtoul cannot
  // overflow.
  if (!is_digits(number) || number.size() > 9) fail("compile error line number malformed", output);
  std::size_t n = std::strtoul(std::string(number).c_str(), nullptr, 10);
  if (n < 1 || n > newlines + 1) fail("compile error line number outside the source", output);
}

void check_simulator_end(int status, std::string_view output) {
  if (status == 0) return;
  if (status != 1) fail("simulator exit status is neither 0 nor 1", output);
  // Compares endings, not the last line: program output may stand directly before the message, and
  // "infinite loop" ends with two line breaks, for which last_line would return only the blank
  // line.
  for (std::string_view m : kFatalErrors) {
    if (ends_with(output, m)) return;
  }
  // "unknown op" follows the opcode and a blank; the digits cannot be told
  // apart from digits the program printed just before, so one is enough.
  constexpr std::string_view kUnknownOp = " error: unknown op\n\n";
  // The size test guarantees a byte before the suffix, so the index below cannot wrap. For "99
  // error: unknown op\n\n" that byte is the second 9.
  if (ends_with(output, kUnknownOp) && output.size() > kUnknownOp.size()) {
    char last = output[output.size() - kUnknownOp.size() - 1];
    if (last >= '0' && last <= '9') return;
  }
  fail("simulator failed without a known error line", output);
}

}  // namespace varlok::fuzz
