// The playground's entry: the compiler and the simulator of the command line,
// called from JavaScript.
//
// Nothing here decides anything about the language. A compile runs the
// compiler's own driver on the source held in memory (compile_source) and
// hands back the listing bytes, the object file bytes and the code trees; a
// run hands the object file and its input to the simulator's own driver
// (run_object), which writes the program's output to file descriptor 1
// exactly as varlok does (the page receives those bytes as they are written).
//
// Results are left in the module's result slots (host/module_results.h),
// one slot per kind of answer.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/opcodes.h"
#include "common/output.h"
#include "common/standard_streams.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "compiler/source_map.h"
#include "compiler/symbols.h"
#include "simulator/explicit_walk.h"
#include "simulator/fast_evaluator.h"
#include "simulator/loader.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"
#include "web/src/stepper.h"
#include "host/code_trees.h"
#include "host/line_heads.h"
#include "host/module_files.h"
#include "host/module_results.h"
#include "host/source_json.h"

namespace varlok::web {
namespace {

using host::NamedRoot;
using host::StoreView;

constexpr const char* kObjectPath = "/work/a.obj";
constexpr const char* kRunObjectPath = "/work/run.obj";

// The slots of the answers handed to JavaScript (web/js/worker.js names the
// same numbers).
enum Result { Listing = 0, Object = 1, Trees = 2, RunTrees = 3, Step = kStepResult, Source = 5, Picture = kPictureResult };
std::string& result(Result slot) { return host::module_result(slot); }

int last_error_line = 0;
std::vector<Word> listed_heap;  // the code heap as the listing printed it
std::vector<NamedRoot> listed_functions;

// Called by the compiler's driver between the forms and the resolution pass.
void keep_listed_trees() {
  using namespace varlok::compiler;
  listed_heap.assign(CodeHeap, CodeHeap + kCodeHeapWords);
  listed_functions.clear();
  for (Word i = kFirstListedSymbol; i < symbol_count; ++i) {
    if (SymbolTable[i].kind == Function) {
      listed_functions.push_back({SymbolTable[i].name, SymbolTable[i].value});
    }
  }
  // Definition order is the order of the definition pairs.
  std::sort(listed_functions.begin(), listed_functions.end(),
            [](const NamedRoot& a, const NamedRoot& b) { return a.root < b.root; });
}

// The functions of a loaded program: the entry, then every pair that a call
// reaches, in the order they are found. `names` holds "pair name" lines
// for the pairs whose names are known.
std::vector<NamedRoot> loaded_functions(Word entry, const std::string& names) {
  std::unordered_map<Word, std::string> known;
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t end = names.find('\n', at);
    if (end == std::string::npos) end = names.size();
    std::string line = names.substr(at, end - at);
    std::size_t space = line.find(' ');
    if (space != std::string::npos) known[std::atoi(line.c_str())] = line.substr(space + 1);
    at = end + 1;
  }
  auto name_of = [&](Word pair) {
    auto found = known.find(pair);
    return found != known.end() ? found->second : "function at " + std::to_string(pair);
  };
  std::vector<NamedRoot> roots;
  std::unordered_set<Word> seen;
  auto valid = [](Word w) { return w > 0 && w < kPairIndexLimit; };
  if (!valid(entry)) return roots;
  // The entry is main's definition pair by the object file's format.
  roots.push_back({known.count(entry) != 0 ? known[entry] : "main", entry});
  std::unordered_set<Word> rooted{entry};
  for (std::size_t r = 0; r < roots.size(); ++r) {
    std::vector<Word> stack{roots[r].root};
    while (!stack.empty()) {
      Word p = stack.back();
      stack.pop_back();
      if (!valid(p) || !seen.insert(p).second) continue;
      for (Word w : {simulator::Memory[p], simulator::Memory[p + 1]}) {
        if (is_instruction(w)) {
          Decoded d = decode_word(w);
          if (d.opcode == OpCall && valid(d.operand) && rooted.insert(d.operand).second) {
            roots.push_back({name_of(d.operand), d.operand});
          }
        } else if (w != 0) {
          stack.push_back(w);
        }
      }
    }
  }
  return roots;
}

// The browser's own stack holds far fewer nested calls than varlok's, so a
// run whose rest would nest on it in `evaluate` is ended before it starts
// to, and run again from its start on the explicit walk.
struct NeedsExplicitWalk {};
[[noreturn]] void refuse_reference_walk() { throw NeedsExplicitWalk{}; }

// Runs the loaded program on the explicit walk, in slices, writing its
// output to file descriptor 1 after each. Returns the exit status.
int walk_loaded_program(Word entry) {
  simulator::ExplicitWalk walk;
  std::string out;
  walk.copy_output_to(&out);
  walk.start(entry);
  while (!walk.ended()) {
    simulator::StopWhen when;
    when.event = walk.position().events + (1 << 20);
    walk.run(when);
    print_bytes(out.data(), out.size());
    flush_output();
    out.clear();
  }
  return walk.status();
}

}  // namespace
}  // namespace varlok::web

using namespace varlok;
using namespace varlok::web;
using namespace varlok::host;

extern "C" {

EMSCRIPTEN_KEEPALIVE int pg_error_line() { return last_error_line; }

// Compiles `length` bytes of source. Returns varlokc's exit status; the
// listing (Listing), the object file (Object, empty when the compile failed),
// the trees as listed (Trees) and where their pairs came from in the source
// (Source, web/README.md) are left in the result buffers.
EMSCRIPTEN_KEEPALIVE int pg_compile(const char* source, int length) {
  for (Result r : {Listing, Object, Trees, RunTrees, Source}) result(r).clear();
  listed_heap.clear();
  listed_functions.clear();
  last_error_line = 0;

  compiler::CompiledSource compiled;
  compiler::SourceMap source_map;
  compiler::compile_source(std::string_view(source, static_cast<std::size_t>(length)), kObjectPath,
                           compiled, keep_listed_trees, &source_map);
  result(Listing) = std::move(compiled.listing);
  result(Object) = std::move(compiled.object);
  if (compiled.status != 0) last_error_line = line_number;
  if (!listed_heap.empty()) {
    StoreView view{listed_heap.data(), kCodeHeapWords - 1};
    describe_trees(view, listed_functions, result(Trees));
    const host::LineHeads heads = host::find_line_heads(
        source_map, compiler::CodeHeap, compiler::heap_top, host::LineHeadRoot::Definition);
    describe_source(source_map, compiler::heap_top, result(Source), &heads);
  }
  return compiled.status;
}

// Runs an object file with `input` as standard input, as varlok would.
// The output goes to file descriptor 1; returns the exit status, or -2 when
// the run has to start again on the explicit walk (pg_run_walk): then it
// has written some of its output, which the walk writes again.
EMSCRIPTEN_KEEPALIVE int pg_run(const char* object, int object_length, const char* input,
                                int input_length) {
  int status;
  simulator::before_reference_walk = refuse_reference_walk;
  try {
    status = simulator::run_object(
        std::string_view(object, static_cast<std::size_t>(object_length)), kRunObjectPath,
        std::string_view(input, static_cast<std::size_t>(input_length)), nullptr);
  } catch (const NeedsExplicitWalk&) {
    discard_output();
    status = -2;
  }
  simulator::before_reference_walk = nullptr;
  return status;
}

// Runs an object file as pg_run does, on the explicit walk from start to end,
// which nests nothing on the browser's stack.
EMSCRIPTEN_KEEPALIVE int pg_run_walk(const char* object, int object_length, const char* input,
                                     int input_length) {
  if (!write_file(kRunObjectPath, object, object_length)) return -1;
  simulator::reset_simulator();
  StandardStreams streams(std::string_view(input, static_cast<std::size_t>(input_length)),
                          nullptr);
  int status = 0;
  try {
    Word entry = simulator::load_object_file(kRunObjectPath);
    simulator::token_area = simulator::alloc_memory(kTokenAreaWords);
    // As run_simulator: heap_top stays even.
    if (simulator::token_area % 2 != 0) simulator::alloc_memory(1);
    status = walk_loaded_program(entry);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  return status;
}

// Loads an object file as varlok would and describes the trees of its
// functions as they lie in Memory (RunTrees). `names` holds "pair name"
// lines. Returns 0, or the loader's exit status (its message in Listing).
EMSCRIPTEN_KEEPALIVE int pg_object_trees(const char* object, int object_length, const char* names,
                                         int names_length) {
  result(RunTrees).clear();
  result(Listing).clear();
  if (!write_file(kRunObjectPath, object, object_length)) return -1;
  simulator::reset_simulator();
  capture_output(&result(Listing));
  int status = 0;
  Word entry = 0;
  try {
    entry = simulator::load_object_file(kRunObjectPath);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  flush_output();
  capture_output(nullptr);
  if (status != 0) return status;
  StoreView view{simulator::Memory, kPairIndexLimit};
  describe_trees(
      view, loaded_functions(entry, std::string(names, static_cast<std::size_t>(names_length))),
      result(RunTrees));
  return 0;
}

// Evaluations begun by the last run.
EMSCRIPTEN_KEEPALIVE double pg_steps() { return static_cast<double>(simulator::step_counter); }

}  // extern "C"
