// The debug adapter's side of the core, compiled to WebAssembly for node: a
// compile with the source recorder on, a plain run exactly as varlok makes
// it (its output and exit status), and the step engine's recorded run of the
// same program (simulator/run_history.h), moved about by the adapter's
// requests and described as JSON.
//
// Lines. Every evaluation is named by its node key (simulator/explicit_walk.h);
// the source recorder gives each key the line where its span begins. A node
// is a line head when it begins a line of its function's tree: its line
// differs from its parent's, or it is the body of its function. Steps stop at
// the beginnings of line heads, and a breakpoint on a line is the set of
// line heads that begin there, so a line is stopped at once per time it is
// reached and never once per operand on it.
//
// Frames are the `fun` evaluations in progress whose frame is built; a
// frame's line is the line of the innermost evaluation above its `fun` that
// has one. Results are handed over as (pointer, length) of a byte buffer
// that stays valid until the next call.

#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "web/src/module_files.h"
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
#include "simulator/stop_name.h"
#include "web/src/code_trees.h"
#include "web/src/source_json.h"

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

std::string result;
std::vector<int> node_line;             // by node key; 0 when unknown
std::vector<std::uint8_t> line_heads;   // kNodeKeys bits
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

using web::write_file;

// The line of every node key, from the source map, while SourceBuffer still
// holds the compiled source.
void keep_lines(const compiler::SourceMap& map) {
  node_line.assign(kNodeKeyCount, 0);
  for (Word p = 2; p < compiler::heap_top && p < kPairIndexLimit; p += 2) {
    const compiler::PairSource& ps = map.pair(p);
    if (!ps.known) continue;
    node_line[static_cast<std::size_t>(p) * 2] = map.position_of(ps.pair.start).line;
    const compiler::Span& head = ps.head.empty() ? ps.pair : ps.head;
    node_line[static_cast<std::size_t>(p) * 2 + 1] = map.position_of(head.start).line;
  }
}

// Marks the line heads of one function's tree, walked with a stack of its
// own from its body: (word, place, parent's line).
void mark_line_heads(Word definition) {
  struct Item {
    Word word;
    Word place;
    int parent_line;
  };
  Word body_list = compiler::CodeHeap[definition + 1];
  if (!valid_pair(body_list)) return;
  std::vector<Item> todo{{compiler::CodeHeap[body_list], body_list, -1}};
  std::vector<std::uint8_t> seen(kNodeKeyCount / 8 + 1, 0);
  while (!todo.empty()) {
    Item item = todo.back();
    todo.pop_back();
    std::int64_t key = simulator::node_key(item.word, item.place);
    if (key < 0 || key >= simulator::kNodeKeys) continue;
    if ((seen[static_cast<std::size_t>(key >> 3)] >> (key & 7)) & 1) continue;
    set_bit(seen, key);
    int line = node_line[static_cast<std::size_t>(key)];
    if (line != 0 && line != item.parent_line) set_bit(line_heads, key);
    if (!valid_pair(item.word)) continue;
    for (Word e = compiler::CodeHeap[item.word + 1]; valid_pair(e); e = compiler::CodeHeap[e + 1]) {
      todo.push_back({compiler::CodeHeap[e], e, line});
    }
  }
}

int line_of_key(std::int64_t key) {
  if (key < 0 || static_cast<std::size_t>(key) >= node_line.size()) return 0;
  return node_line[static_cast<std::size_t>(key)];
}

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

void describe(bool matched) {
  come_home();
  const simulator::ExplicitWalk& walk = history->walk();
  const simulator::Mark mark = history->current();
  result += "{\"kind\":\"" + std::string(simulator::stop_name(mark.kind)) + "\"";
  result += std::string(",\"matched\":") + (matched ? "true" : "false");
  result += ",\"event\":" + std::to_string(mark.at.events);
  result += ",\"stores\":" + std::to_string(mark.at.stores);
  result += ",\"step\":" + std::to_string(mark.enters);
  result += ",\"steps\":" + std::to_string(simulator::step_counter);
  result += ",\"status\":" + std::to_string(walk.status());
  result += std::string(",\"recorded\":") + (history->recorded() ? "true" : "false");
  if (mark.kind == Stopped::Leave) {
    result += ",\"value\":" + std::to_string(walk.registers().value);
    const Evaluation& r = walk.returned();
    if (r.opcode == OpFun && r.x != 0) result += ",\"returned\":" + std::to_string(r.x);
  }
  if (mark.kind == Stopped::Store) {
    std::int64_t at = walk.last_store();
    result += ",\"store\":{\"at\":" + std::to_string(at) + ",\"value\":" +
              std::to_string(at >= 0 && at < kMemoryWords ? Memory[at] : 0) + "}";
  }
  int line = 0;
  std::string key = "null";
  if (!walk.stack().empty()) {
    const Evaluation& top = walk.stack().back();
    std::int64_t k = simulator::node_key(top.x, top.place);
    key = std::to_string(k);
    line = line_of_key(k);
  }
  result += ",\"key\":" + key + ",\"line\":" + std::to_string(line);
  result += ",\"sp\":" + std::to_string(simulator::SP) + ",\"fp\":" + std::to_string(simulator::FP);
  result += ",\"heapTop\":" + std::to_string(simulator::heap_top);
  result += ",\"outputLength\":" + std::to_string(walk.registers().output_length);
  result += ",\"frames\":[";
  bool first = true;
  for (const Frame& f : frames()) {
    if (!first) result += ',';
    first = false;
    result += "[" + std::to_string(f.pair) + "," + std::to_string(f.line) + "]";
  }
  result += "]}";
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

enum Move : int {
  ToStart = 0,
  StepIn = 1,
  StepOver = 2,
  StepOut = 3,
  Continue = 4,
  StepBack = 5,
  ReverseContinue = 6,
  ToRecorded = 7,
  PreviousBreakpoint = 8,
  ToEnd = 9,
  Describe = 10,
  ToStep = 11,
};

}  // namespace
}  // namespace varlok::dap

using namespace varlok;
using namespace varlok::dap;

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* dbg_result() { return result.data(); }
EMSCRIPTEN_KEEPALIVE int dbg_result_length() { return static_cast<int>(result.size()); }

// Compiles `length` bytes of source into /work/a.obj as varlokc does, with
// the source recorder on. Returns varlokc's exit status; the result is the
// listing varlokc prints, and dbg_source() describes the source map.
EMSCRIPTEN_KEEPALIVE int dbg_compile(const char* source, int length) {
  result.clear();
  node_line.assign(kNodeKeyCount, 0);
  line_heads.assign(kNodeKeyCount / 8 + 1, 0);
  std::remove(kObjectPath);
  static compiler::SourceMap* map = nullptr;
  delete map;
  map = new compiler::SourceMap;
  compiler::CompiledSource compiled;
  compiler::compile_source(std::string_view(source, static_cast<std::size_t>(length)), kObjectPath,
                           compiled, nullptr, map);
  if (compiled.status == 0) {
    keep_lines(*map);
    for (const compiler::FunctionSource& f : map->functions()) mark_line_heads(f.definition);
    web::describe_source(*map, compiler::heap_top, result);
  }
  result = std::to_string(compiled.listing.size()) + "\n" + compiled.listing + result;
  return compiled.status;
}

// Takes an object file to run without its source: no lines are known.
EMSCRIPTEN_KEEPALIVE int dbg_object(const char* object, int length) {
  node_line.assign(kNodeKeyCount, 0);
  line_heads.assign(kNodeKeyCount / 8 + 1, 0);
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
  history = new simulator::RunHistory;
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
  for (std::size_t k = 0; k < node_line.size(); ++k) {
    if ((line_heads[k >> 3] >> (k & 7)) & 1) lines.push_back(node_line[k]);
  }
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
  for (std::size_t k = 0; k < node_line.size(); ++k) {
    if (((line_heads[k >> 3] >> (k & 7)) & 1) &&
        std::find(wanted.begin(), wanted.end(), node_line[k]) != wanted.end()) {
      set_bit(breakpoint_nodes, static_cast<std::int64_t>(k));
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

// Frame `index` (0 = innermost): {"pair","args","slots":[...]}, slot 1 first.
EMSCRIPTEN_KEEPALIVE void dbg_frame(int index) {
  result.clear();
  if (history == nullptr) return;
  come_home();
  std::vector<Frame> fs = frames();
  if (index < 0 || static_cast<std::size_t>(index) >= fs.size()) return;
  const Frame& f = fs[static_cast<std::size_t>(index)];
  if (f.shape < 0) {
    result = "{\"pair\":" + std::to_string(f.pair) + ",\"args\":0,\"slots\":[]}";
    return;
  }
  int words = frame_words(f.shape);
  int slots = words - 1;
  int args = words - frame_fp_distance(f.shape);
  result += "{\"pair\":" + std::to_string(f.pair) + ",\"args\":" + std::to_string(args) +
            ",\"slots\":[";
  for (int j = 1; j <= slots; ++j) {
    std::int64_t at = f.fp - (slots - j + 1);
    if (j > 1) result += ',';
    result += at >= 0 && at < kMemoryWords ? std::to_string(Memory[at]) : "null";
  }
  result += "]}";
}

// Memory words from `from`, `count` of them, as a JSON array.
EMSCRIPTEN_KEEPALIVE void dbg_words(int from, int count) {
  if (history != nullptr) come_home();
  result = "[";
  for (int i = 0; i < count; ++i) {
    std::int64_t at = std::int64_t{from} + i;
    if (i > 0) result += ',';
    result += at >= 0 && at < kMemoryWords ? std::to_string(Memory[at]) : "null";
  }
  result += "]";
}

}  // extern "C"

int main() {
  ::umask(022);
  ::mkdir(VARLOK_DAP_FILES, 0777);
  return 0;
}
