// The debug adapter's side of the core, compiled to WebAssembly for node: a
// compile with the source recorder on, a plain run exactly as varlok makes
// it (its output and exit status), and the step engine's recorded run of the
// same program (simulator/run_history.h), moved about by the adapter's
// requests and described as JSON.
//
// Lines. Every evaluation is named by its node key (simulator/explicit_walk.h);
// the source recorder gives each key the line where its span begins, and the
// line heads (host/line_heads.h, each function walked from its body) are the
// nodes where a line of a function's tree begins. Steps stop at the
// beginnings of line heads, and a breakpoint on a line is the set of line
// heads that begin there, so a line is stopped at once per time it is
// reached and never once per operand on it.
//
// Frames are the `fun` evaluations in progress whose frame is built; a
// frame's line is the line of the innermost evaluation above its `fun` that
// has one. Results are handed over as (pointer, length) of a byte buffer
// that stays valid until the next call.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "editors/dap/src/debug_core.h"
#include "host/module_files.h"
#include "common/bounds.h"
#include "common/fun_header.h"
#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "compiler/source_map.h"
#include "simulator/machine.h"
#include "simulator/run_history.h"
#include "simulator/simulator_driver.h"
#include "host/code_trees.h"
#include "host/json_writer.h"
#include "host/line_heads.h"
#include "host/module_results.h"
#include "host/node_key.h"
#include "host/stop_description.h"
#include "host/source_json.h"
#include "host/value_origin.h"

namespace varlok::dap {
namespace {

using simulator::Evaluation;
using simulator::Memory;
using simulator::Stopped;

// The folder of the module's in-memory files; the native build of the tests
// names a folder of its own build tree.
#ifndef VARLOK_DAP_FILES
#define VARLOK_DAP_FILES "/work"
#endif
constexpr const char* kObjectPath = VARLOK_DAP_FILES "/a.obj";
constexpr const char* kInputPath = VARLOK_DAP_FILES "/stdin";
constexpr std::size_t kNodeKeyCount = static_cast<std::size_t>(simulator::kNodeKeys);

std::string& result = host::module_result();
host::LineHeads program_lines;         // of the compiled program (none without a source)
std::vector<std::uint8_t> line_heads;  // program_lines.heads as kNodeKeys bits
std::vector<std::uint8_t> breakpoint_nodes;
std::vector<std::uint8_t> watched_words;
simulator::RunHistory* history = nullptr;
Word entry_pair = 0;  // the definition pair of main, which the run evaluates first
// dbg_record moved the walk (and Memory) to the end of the recording: it is
// put back at the current point before anything reads it.
bool walk_away = false;

void come_home() {
  if (!walk_away) return;
  walk_away = false;
  history->go_to(history->current());
}

bool valid_pair(Word w) { return w > 0 && w < kPairIndexLimit; }

void set_bit(std::vector<std::uint8_t>& bits, std::int64_t n) {
  bits[static_cast<std::size_t>(n >> 3)] |= static_cast<std::uint8_t>(1u << (n & 7));
}

using host::write_file;

// The line heads of the program compiled last (host/line_heads.h), walked
// from each function's body.
void keep_line_heads(const compiler::SourceMap& map) {
  program_lines = host::find_line_heads(map, compiler::CodeHeap, compiler::heap_top,
                                        host::LineHeadRoot::Body);
  for (std::int64_t key : program_lines.heads) set_bit(line_heads, key);
}

void forget_line_heads() {
  program_lines = {};
  line_heads.assign(kNodeKeyCount / 8 + 1, 0);
}

int line_of_key(std::int64_t key) { return program_lines.line_of(key); }

bool is_built_frame(const Evaluation& e) {
  return e.phase != simulator::kEntering && e.opcode == OpFun && e.phase != 0;
}

// The frames innermost first: (definition pair, line, FP).
struct Frame {
  Word pair;
  int line;
  std::int64_t fp;
  int shape;
};

std::vector<Frame> frames() {
  std::vector<Frame> out;
  const auto& stack = history->walk().stack();
  std::int64_t fp = simulator::FP;
  int line = 0;
  for (std::size_t i = stack.size(); i-- > 0;) {
    const Evaluation& e = stack[i];
    if (is_built_frame(e)) {
      out.push_back({e.x, line, fp, e.operand});
      fp = fp >= 0 && fp < kMemoryWords ? Memory[fp] : -1;
      line = 0;
    } else if (line == 0 && e.opcode != OpFun) {
      line = line_of_key(simulator::node_key(e.x, e.place));
    }
  }
  // Outside every frame (main being entered, or main's return) the point
  // is shown in main, at its definition.
  if (out.empty() && entry_pair != 0) {
    out.push_back({entry_pair, line_of_key(simulator::node_key(entry_pair, 0)), -1, -1});
  }
  return out;
}

// With `follow`, the point a value was followed to: "origin"
// (host/value_origin.h) and "writerLine", the line of the evaluation that
// wrote (0 when none is known).
void describe(bool matched, const host::FollowResult* follow = nullptr) {
  come_home();
  const simulator::ExplicitWalk& walk = history->walk();
  const simulator::Mark mark = history->current();
  host::JsonWriter json(result);
  json.begin_object();
  host::describe_stop(json, *history, host::EndNames::Plain);
  json.member("matched", matched);
  json.member("recorded", history->recorded());
  if (mark.kind == Stopped::Leave) {
    const Evaluation& r = walk.returned();
    if (r.opcode == OpFun && r.x != 0) json.member("returned", r.x);
  }
  // The node being evaluated, by the key the code trees and the line heads
  // name it by (host/node_key.h); null at the end.
  json.key("key");
  int line = 0;
  if (!walk.stack().empty()) {
    const Evaluation& top = walk.stack().back();
    std::int64_t k = simulator::node_key(top.x, top.place);
    host::write_node_key(json, k);
    line = line_of_key(k);
  } else {
    json.null();
  }
  json.member("line", line);
  json.key("frames");
  json.begin_array();
  for (const Frame& f : frames()) {
    json.begin_array();
    json.number(f.pair);
    json.number(f.line);
    json.end_array();
  }
  json.end_array();
  if (follow != nullptr) {
    json.key("origin");
    host::describe_follow(json, *follow);
    json.member("writerLine", follow->has_origin ? line_of_key(follow->origin.writer) : 0);
  }
  json.end_object();
}

simulator::Pattern line_pattern() {
  simulator::Pattern p;
  p.nodes = line_heads;
  return p;
}

simulator::Pattern breakpoint_pattern() {
  simulator::Pattern p;
  bool any_node = std::any_of(breakpoint_nodes.begin(), breakpoint_nodes.end(),
                              [](std::uint8_t b) { return b != 0; });
  bool any_word = std::any_of(watched_words.begin(), watched_words.end(),
                              [](std::uint8_t b) { return b != 0; });
  if (any_node) p.nodes = breakpoint_nodes;
  if (any_word) p.writes = watched_words;
  return p;
}

// The next match of the pattern: anywhere in the run, or only in the part
// recorded so far (a move made while the run is being recorded).
bool search_next(const simulator::Pattern& p, bool recorded_only) {
  return recorded_only ? history->next_recorded(p) : history->next(p);
}

// Moves by lines count frames as the walk does (WalkRegisters::frames); a
// point outside every frame (the entry before main's frame is built, or
// main's return) counts as main's, so that a step from there is a step in
// main.
std::int64_t depth_here() { return std::max<std::int64_t>(1, history->walk().registers().frames); }

// Forward to the next line head with at most `depth` frames.
bool next_line_within(std::int64_t depth, bool recorded_only = false) {
  simulator::Pattern p = line_pattern();
  p.frames = depth;
  return search_next(p, recorded_only);
}

// Back to the last line head before the current point with at most `depth`
// frames; to the beginning when there is none.
bool previous_line_within(std::int64_t depth) {
  simulator::Pattern p = line_pattern();
  p.frames = depth;
  if (history->previous(p)) return true;
  history->go_to_enter(1);
  return false;
}

// Forward to the return of the function of `depth` frames: the first call,
// function body or return with fewer frames is that return.
bool step_out(std::int64_t depth, bool recorded_only = false) {
  simulator::Pattern p;
  p.calls = true;
  p.frames = depth - 1;
  return search_next(p, recorded_only);
}

}  // namespace
}  // namespace varlok::dap

using namespace varlok;
using namespace varlok::dap;

extern "C" {


// Compiles `length` bytes of source into /work/a.obj as varlokc does, with
// the source recorder on. Returns varlokc's exit status; the result is the
// listing varlokc prints, and dbg_source() describes the source map.
EMSCRIPTEN_KEEPALIVE int dbg_compile(const char* source, int length) {
  result.clear();
  forget_line_heads();
  std::remove(kObjectPath);
  static compiler::SourceMap* map = nullptr;
  delete map;
  map = new compiler::SourceMap;
  compiler::CompiledSource compiled;
  compiler::compile_source(std::string_view(source, static_cast<std::size_t>(length)), kObjectPath,
                           compiled, nullptr, map);
  if (compiled.status == 0) {
    keep_line_heads(*map);
    host::describe_source(*map, compiler::heap_top, result);
  }
  result = std::to_string(compiled.listing.size()) + "\n" + compiled.listing + result;
  return compiled.status;
}

// Takes an object file to run without its source: no lines are known.
EMSCRIPTEN_KEEPALIVE int dbg_object(const char* object, int length) {
  forget_line_heads();
  return write_file(kObjectPath, object, length) ? 0 : -1;
}

// Runs /work/a.obj with `input` as standard input exactly as varlok does;
// the result is its whole output. Then opens the step engine's run of the
// same program, standing at its first evaluation. Returns varlok's status.
EMSCRIPTEN_KEEPALIVE int dbg_launch(const char* input, int length) {
  result.clear();
  if (!write_file(kInputPath, input, length)) return -1;
  int status = simulator::run_object_file(
      kObjectPath, std::string_view(input, static_cast<std::size_t>(length)), &result);
  delete history;
  // Recorded by the walk, a slice at a time, so that a pause can come while
  // a continue records (the fast evaluator records a run in one go).
  simulator::RunHistory::Options options;
  options.fast = false;
  history = new simulator::RunHistory(options);
  history->open(kObjectPath, kInputPath);
  walk_away = false;
  entry_pair = history->walk().stack().empty() ? 0 : history->walk().stack().front().x;
  breakpoint_nodes.assign(kNodeKeyCount / 8 + 1, 0);
  watched_words.assign(kMemoryWords / 8 + 1, 0);
  return status;
}

// Records about `events` more events; 1 once the whole run is recorded.
EMSCRIPTEN_KEEPALIVE int dbg_record(double events) {
  if (history == nullptr) return 1;
  walk_away = true;
  return history->record(static_cast<std::int64_t>(events)) ? 1 : 0;
}

// The lines that have line heads, ascending: the result is "line line ...".
EMSCRIPTEN_KEEPALIVE void dbg_lines() {
  result.clear();
  std::vector<int> lines;
  for (std::int64_t key : program_lines.heads) lines.push_back(program_lines.line_of(key));
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (int l : lines) result += std::to_string(l) + " ";
}

// Breakpoints: the line heads of the given lines, the bodies of the given
// definition pairs, and stores into the given Memory words.
EMSCRIPTEN_KEEPALIVE void dbg_breakpoints(const int* lines, int line_count, const int* functions,
                                          int function_count, const int* words, int word_count) {
  breakpoint_nodes.assign(kNodeKeyCount / 8 + 1, 0);
  watched_words.assign(kMemoryWords / 8 + 1, 0);
  std::vector<int> wanted(lines, lines + line_count);
  for (std::int64_t key : program_lines.heads) {
    if (std::find(wanted.begin(), wanted.end(), program_lines.line_of(key)) != wanted.end()) {
      set_bit(breakpoint_nodes, key);
    }
  }
  for (int i = 0; i < function_count; ++i) {
    Word def = functions[i];
    if (!valid_pair(def)) continue;
    Word body_list = Memory[def + 1];
    if (!valid_pair(body_list)) continue;
    set_bit(breakpoint_nodes, simulator::node_key(Memory[body_list], body_list));
  }
  for (int i = 0; i < word_count; ++i) {
    if (words[i] >= 0 && words[i] < kMemoryWords) set_bit(watched_words, words[i]);
  }
}

// One move (Move above; ToStep goes to the beginning of evaluation `step`);
// describes the point it reaches.
EMSCRIPTEN_KEEPALIVE void dbg_move(int move, double step) {
  result.clear();
  if (history == nullptr) return;
  come_home();
  bool matched = false;
  const std::int64_t depth = depth_here();
  switch (static_cast<Move>(move)) {
    case ToStart:
      history->go_to_enter(1);
      break;
    case StepIn:
      matched = history->next(line_pattern());
      break;
    case StepOver:
      matched = next_line_within(depth);
      break;
    case StepOut:
      matched = step_out(depth);
      break;
    case Continue:
      matched = history->next(breakpoint_pattern());
      break;
    case StepBack:
      matched = previous_line_within(depth);
      break;
    case ReverseContinue:
      matched = history->previous(breakpoint_pattern());
      if (!matched) history->go_to_enter(1);
      break;
    case ToRecorded:
      history->go_to_enter(history->recorded_enters());
      break;
    case PreviousBreakpoint:
      matched = history->previous(breakpoint_pattern());
      break;
    case ToEnd: {
      simulator::Mark m;
      m.kind = Stopped::End;
      history->go_to(m);
      break;
    }
    case Describe:
      break;
    case ToStep:
      history->go_to_enter(static_cast<std::int64_t>(std::max(1.0, step)));
      break;
  }
  describe(matched);
}

// A forward move (StepIn, StepOver, StepOut or Continue) within the part of
// the run recorded so far: describes the point it reaches, with matched
// true; when its target lies beyond that part, the point stays where it was
// and matched is false.
EMSCRIPTEN_KEEPALIVE void dbg_move_recorded(int move) {
  result.clear();
  if (history == nullptr) return;
  come_home();
  const simulator::Mark from = history->current();
  const std::int64_t depth = depth_here();
  bool found = false;
  switch (static_cast<Move>(move)) {
    case StepIn:
      found = history->next_recorded(line_pattern());
      break;
    case StepOver:
      found = next_line_within(depth, true);
      break;
    case StepOut:
      found = step_out(depth, true);
      break;
    case Continue:
      found = history->next_recorded(breakpoint_pattern());
      break;
    default:
      break;
  }
  if (!found) history->go_to(from);
  describe(found);
}

// Follows a value to where it came from (host/value_origin.h's Follow): the
// Memory word `word`, or for a source the read at (`event`, `stores`);
// describes the point reached.
EMSCRIPTEN_KEEPALIVE void dbg_follow(int follow, double word, double event, double stores) {
  result.clear();
  if (history == nullptr) return;
  come_home();
  host::FollowResult r = host::follow_value(*history, static_cast<host::Follow>(follow), static_cast<std::int64_t>(word),
                                            static_cast<std::int64_t>(event), static_cast<std::int64_t>(stores));
  describe(r.found, &r);
}

// Frame `index` (0 = innermost): {"pair","fp","args","slots":[...]}, slot 1 first.
EMSCRIPTEN_KEEPALIVE void dbg_frame(int index) {
  result.clear();
  if (history == nullptr) return;
  come_home();
  std::vector<Frame> fs = frames();
  if (index < 0 || static_cast<std::size_t>(index) >= fs.size()) return;
  const Frame& f = fs[static_cast<std::size_t>(index)];
  // A frame whose header is not a frame shape has no slots.
  int words = f.shape < 0 ? 1 : frame_words(f.shape);
  int slots = words - 1;
  host::JsonWriter json(result);
  json.begin_object();
  json.member("pair", f.pair);
  json.member("fp", f.fp);
  json.member("args", f.shape < 0 ? 0 : words - frame_fp_distance(f.shape));
  json.key("slots");
  host::memory_words(json, f.fp - slots, slots);
  json.end_object();
}

// Memory words from `from`, `count` of them, as a JSON array.
EMSCRIPTEN_KEEPALIVE void dbg_words(int from, int count) {
  if (history != nullptr) come_home();
  result.clear();
  host::JsonWriter json(result);
  host::memory_words(json, from, count);
}

}  // extern "C"
