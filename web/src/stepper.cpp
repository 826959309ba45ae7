// The step-through view's side of the core (see stepper.h): moves on a
// recorded run, and the machine at each point described for the page, with
// the functions JavaScript calls.
//
// A description holds only the innermost evaluations in progress and
// frames, so that its size does not grow with the depth of the run.

#include "host/module_files.h"
#include "web/src/stepper.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fun_header.h"
#include "common/object_format.h"
#include "common/opcodes.h"
#include "common/word.h"
#include "simulator/machine.h"
#include "host/code_trees.h"
#include "host/json_writer.h"
#include "host/module_results.h"
#include "host/node_key.h"
#include "host/stop_description.h"

namespace varlok::web {
namespace {

using host::label_of;

using simulator::Evaluation;
using simulator::Memory;
using simulator::Stopped;

// These limits bound the size of one description; "depth" and "frameCount" still report the full
// numbers.
constexpr std::size_t kActiveShown = 200;
constexpr int kFramesShown = 64;
constexpr int kStackWordsShown = 48;
constexpr int kGlobalSymbolKind = 8;  // the compiler's kind of a global variable

// Index 0 is nil and never counts as a pair.
bool valid_pair(Word w) { return w > 0 && w < kPairIndexLimit; }

// The fields of an object file's text, separated by white space: numbers
// ("%d") and the symbol section's names (at most 63 bytes).
class ObjectFields {
 public:
  explicit ObjectFields(std::string_view text) : text_(text) {}

  bool name(std::string_view& field) {
    return next(field) && field.size() <= 63;
  }
  bool number(int& value) {
    std::string_view field;
    if (!next(field)) return false;
    std::size_t i = field[0] == '-' || field[0] == '+' ? 1 : 0;
    if (i == field.size()) return false;
    std::int64_t n = 0;
    for (; i < field.size(); ++i) {
      if (field[i] < '0' || field[i] > '9' || n > (std::int64_t{1} << 31)) return false;
      n = n * 10 + (field[i] - '0');
    }
    value = static_cast<int>(field[0] == '-' ? -n : n);
    return true;
  }

 private:
  static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  bool next(std::string_view& field) {
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
    std::size_t from = at_;
    while (at_ < text_.size() && !blank(text_[at_])) ++at_;
    field = text_.substr(from, at_ - from);
    return !field.empty();
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string key_of(const Evaluation& e) { return host::node_key_text(e.x, e.place); }

// Builds a set with one bit per index. No members gives an empty vector, not a block of zeros, so
// whoever tests the bits must check the size first. Members outside 0..size-1 are dropped
// silently.
std::vector<std::uint8_t> bits_of(std::size_t size, const std::vector<std::int64_t>& members) {
  std::vector<std::uint8_t> bits;
  if (members.empty()) return bits;
  // Rounds up to whole bytes: size 20 needs 3.
  bits.assign((size + 7) / 8, 0);
  for (std::int64_t m : members) {
    if (m >= 0 && static_cast<std::size_t>(m) < size) {
      // The byte is m / 8 and the bit m % 8, so 10 sets bit 2 of byte 1.
      bits[static_cast<std::size_t>(m >> 3)] |= static_cast<std::uint8_t>(1u << (m & 7));
    }
  }
  return bits;
}

// One frame: its header's shape, where its FP is, and its slots.
void write_frame(host::JsonWriter& json, const Evaluation& e, int shape, std::int64_t fp,
                 bool entering) {
  int words = frame_words(shape);
  int slots = words - 1;
  json.begin_object();
  json.member("key", key_of(e));
  json.member("pair", e.x);
  json.member("fp", fp);
  json.member("args", words - frame_fp_distance(shape));
  if (entering) json.member("entering", true);
  json.key("slots");
  host::memory_words(json, fp - slots, slots);
  json.end_object();
}

// The frames of the functions whose bodies run, innermost first; at the
// beginning of a `fun` the frame it is about to build comes first.
void describe_frames(host::JsonWriter& json, const std::vector<Evaluation>& stack) {
  json.key("frames");
  json.begin_array();
  std::int64_t fp = simulator::FP;
  int shown = 0;
  int count = 0;
  if (!stack.empty()) {
    const Evaluation& top = stack.back();
    if (top.phase == simulator::kEntering && simulator::evaluated_opcode(top.x) == OpFun &&
        valid_pair(top.x)) {
      int shape = decode_word(Memory[top.x]).operand;
      write_frame(json, top, shape, std::int64_t{simulator::SP} + frame_fp_distance(shape), true);
      ++shown;
      ++count;
    }
  }
  for (std::size_t i = stack.size(); i-- > 0;) {
    const Evaluation& e = stack[i];
    if (e.phase == simulator::kEntering || e.opcode != OpFun || e.phase == 0) continue;
    ++count;
    if (shown >= kFramesShown || fp < 0 || fp >= kMemoryWords) continue;
    write_frame(json, e, e.operand, fp, false);
    ++shown;
    fp = Memory[fp];
  }
  json.end_array();
  json.member("frameCount", count);
}

void describe_active(host::JsonWriter& json, const std::vector<Evaluation>& stack, bool all) {
  std::size_t from = !all && stack.size() > kActiveShown ? stack.size() - kActiveShown : 0;
  json.member("depth", stack.size());
  json.key("active");
  json.begin_array();
  for (std::size_t i = from; i < stack.size(); ++i) {
    const Evaluation& e = stack[i];
    Word w = is_instruction(e.x) ? e.x : (valid_pair(e.x) ? Memory[e.x] : 0);
    json.begin_object();
    json.member("key", key_of(e));
    json.member("op", decode_word(w).opcode);
    json.member("label", is_instruction(w) ? label_of(w) : std::string(), host::Escape::Bytes);
    json.end_object();
  }
  json.end_array();
}

void describe_stack(host::JsonWriter& json) {
  std::int64_t top = std::min<std::int64_t>(simulator::SP, kMemoryWords - 1);
  std::int64_t from = std::max<std::int64_t>(kStackFirst, top - kStackWordsShown + 1);
  json.member("stackFrom", from);
  json.key("stack");
  host::memory_words(json, from, std::max<std::int64_t>(0, top - from + 1));
}

}  // namespace

namespace {

struct Global {
  std::string name;
  std::int64_t at;
};

// The object file's global variables with their Memory indexes, in the
// order of its symbol section.
std::vector<Global> globals_of(const std::string& object_path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(object_path.c_str(), "rb")) {
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    std::fclose(f);
  }
  ObjectFields fields(bytes);
  // The symbol section follows the pairs and the data words.
  int entry = 0, last = 0, count = 0, word = 0;
  bool ok = fields.number(entry) && fields.number(last);
  for (int i = 2; ok && i <= last; i += 2) {
    for (int j = 0; ok && j < 5; ++j) ok = fields.number(word);
  }
  int data = 0;
  ok = ok && fields.number(data);
  for (int i = 0; ok && i < data; ++i) ok = fields.number(word);
  ok = ok && fields.number(count);
  std::int64_t base = object_format::data_base_of(last);
  std::vector<Global> out;
  for (int i = 0; ok && i < count; ++i) {
    int index = 0, kind = 0, value = 0, args = 0, slots = 0;
    std::string_view name;
    ok = fields.number(index) && fields.name(name) && fields.number(kind) &&
         fields.number(value) && fields.number(args) && fields.number(slots);
    if (ok && kind == kGlobalSymbolKind) out.push_back({std::string(name), base + value});
  }
  return out;
}

}  // namespace

void Stepper::open(const std::string& object_path, const std::string& input_path,
                   std::string& out) {
  history_.open(object_path, input_path);
  globals_.clear();
  for (const Global& g : globals_of(object_path)) globals_.push_back(g.at);
  followed_ = false;
  describe(out);
}

void Stepper::follow(host::Follow follow, std::int64_t word, std::int64_t event, std::int64_t stores,
                     std::string& out) {
  follow_ = host::follow_value(history_, follow, word, event, stores);
  followed_ = true;
  describe(out);
}

void Stepper::move(StepMove move, double a, double b, int c, const StepPattern& pattern,
                   std::string& out) {
  simulator::Pattern p;
  p.calls = pattern.calls;
  p.nodes = bits_of(static_cast<std::size_t>(simulator::kNodeKeys), pattern.nodes);
  p.writes = bits_of(kMemoryWords, pattern.words);
  followed_ = false;
  switch (move) {
    case StepMove::ToEvaluation:
      history_.go_to_enter(static_cast<std::int64_t>(std::max(1.0, a)));
      break;
    case StepMove::ToPoint: {
      simulator::Mark m;
      m.at.events = static_cast<std::int64_t>(a);
      m.at.stores = static_cast<std::int64_t>(b);
      m.kind = static_cast<Stopped>(c);
      history_.go_to(m);
      break;
    }
    case StepMove::Next:
      history_.next(p);
      break;
    case StepMove::Previous:
      history_.previous(p);
      break;
    case StepMove::ToEnd: {
      simulator::Mark m;
      m.kind = Stopped::End;
      history_.go_to(m);
      break;
    }
  }
  describe(out);
}

void Stepper::describe(std::string& out, bool all_active) const {
  const simulator::ExplicitWalk& walk = history_.walk();
  const simulator::Mark mark = history_.current();
  host::JsonWriter json(out);
  json.begin_object();
  host::describe_stop(json, history_, host::EndNames::ErrorApart);
  json.member("pointKind", static_cast<int>(mark.kind));
  json.key("total");
  if (history_.recorded()) {
    json.number(history_.recorded_enters());
  } else {
    json.null();
  }
  if (mark.kind == Stopped::Leave) json.member("returned", key_of(walk.returned()));
  json.member("output", walk.output_tail(), host::Escape::Bytes);
  describe_active(json, walk.stack(), all_active);
  describe_frames(json, walk.stack());
  describe_stack(json);
  json.key("recent");
  json.begin_array();
  for (const auto& [key, value] : walk.recent()) {
    json.begin_array();
    json.string(host::node_key_text(key));
    json.number(value);
    json.end_array();
  }
  json.end_array();
  json.key("globals");
  json.begin_array();
  for (std::int64_t at : globals_) json.number(at >= 0 && at < kMemoryWords ? Memory[at] : 0);
  json.end_array();
  if (followed_) {
    json.key("origin");
    host::describe_follow(json, follow_);
  }
  json.end_object();
}

void Stepper::describe_counts(std::string& out) {
  history_.record_all();
  const auto& counts = history_.counts();
  host::JsonWriter json(out);
  json.begin_object();
  for (std::size_t k = 0; k + 1 < counts.size(); ++k) {
    if (counts[k] != 0) json.member(host::node_key_text(static_cast<std::int64_t>(k)).c_str(), counts[k]);
  }
  if (!counts.empty() && counts.back() != 0) json.member("elsewhere", counts.back());
  json.end_object();
}

void Stepper::describe_memory(std::string& out) const {
  host::JsonWriter json(out);
  json.begin_object();
  json.member("bytes", history_.bytes());
  json.member("checkpoints", history_.checkpoints());
  json.member("interval", history_.interval());
  json.member("recordedSteps", history_.recorded_enters());
  json.member("recorded", history_.recorded());
  json.end_object();
}

void Stepper::describe_globals(const std::string& object_path, std::string& out) {
  host::JsonWriter json(out);
  json.begin_array();
  for (const Global& g : globals_of(object_path)) {
    json.begin_object();
    json.member("name", g.name, host::Escape::Bytes);
    json.member("at", g.at);
    json.end_object();
  }
  json.end_array();
}

}  // namespace varlok::web

// --- The functions JavaScript calls ---------------------------------------------

using varlok::web::Stepper;
using varlok::web::StepMove;
using varlok::web::StepPattern;
using varlok::host::write_file;

namespace {

// These names differ from the ones pg_compile and pg_run write, so neither replaces the object
// file that st_globals reads again later.
constexpr const char* kStepObjectPath = "/work/step.obj";
constexpr const char* kStepInputPath = "/work/step.stdin";

Stepper* stepper = nullptr;
StepPattern pattern;
std::string& result = varlok::host::module_result(varlok::web::kStepResult);

}  // namespace

extern "C" {

// Starts stepping through an object file with `input` as standard input and
// describes its first point. Returns 0, or -1 when the files cannot be written.
EMSCRIPTEN_KEEPALIVE int st_open(const char* object, int object_length, const char* input,
                                 int input_length) {
  result.clear();
  // Both files are written before the old stepper is deleted, so a failed write leaves that
  // stepper in place and the result empty.
  if (!write_file(kStepObjectPath, object, object_length)) return -1;
  if (!write_file(kStepInputPath, input, input_length)) return -1;
  delete stepper;
  stepper = new Stepper;
  stepper->open(kStepObjectPath, kStepInputPath, result);
  return 0;
}

// Records about `events` more events of the run; 1 once all of it is.
EMSCRIPTEN_KEEPALIVE int st_record(double events) {
  // Without a stepper the answer is "all recorded", so a caller that repeats until 1 comes to an
  // end.
  if (stepper == nullptr) return 1;
  return stepper->record(static_cast<std::int64_t>(events)) ? 1 : 0;
}

// The pattern of the next searches: calls, `node_count` nodes by the step
// engine's numbers (StepPattern) and `word_count` Memory indexes.
EMSCRIPTEN_KEEPALIVE void st_pattern(int calls, const int* nodes, int node_count, const int* words,
                                     int word_count) {
  // The arrays are copied, so the caller may release them afterwards; the pattern stays in force
  // until it is set again.
  pattern.calls = calls != 0;
  pattern.nodes.assign(nodes, nodes + node_count);
  pattern.words.assign(words, words + word_count);
}

// One move (stepper.h's StepMove); describes the point it reaches.
EMSCRIPTEN_KEEPALIVE void st_move(int move, double a, double b, int c) {
  result.clear();
  if (stepper == nullptr) return;
  stepper->move(static_cast<StepMove>(move), a, b, c, pattern, result);
}

// Follows a value (host/value_origin.h's Follow): the word at `word`, the
// read at (`event`, `stores`) for a source; describes the point reached.
EMSCRIPTEN_KEEPALIVE void st_follow(int follow, double word, double event, double stores) {
  result.clear();
  if (stepper == nullptr) return;
  stepper->follow(static_cast<varlok::host::Follow>(follow), static_cast<std::int64_t>(word),
                  static_cast<std::int64_t>(event), static_cast<std::int64_t>(stores), result);
}

// A compile or a run used the machine since the last move.
EMSCRIPTEN_KEEPALIVE void st_machine_lent() {
  if (stepper != nullptr) stepper->machine_lent();
}

// Describes the current point with every evaluation in progress.
EMSCRIPTEN_KEEPALIVE void st_describe_all() {
  result.clear();
  if (stepper != nullptr) stepper->describe(result, true);
}

EMSCRIPTEN_KEEPALIVE void st_counts() {
  result.clear();
  if (stepper != nullptr) stepper->describe_counts(result);
}

EMSCRIPTEN_KEEPALIVE void st_memory() {
  result.clear();
  if (stepper != nullptr) stepper->describe_memory(result);
}

// Needs no stepper, only the file st_open wrote; if it cannot be opened the result is an empty
// array.
EMSCRIPTEN_KEEPALIVE void st_globals() {
  result.clear();
  Stepper::describe_globals(kStepObjectPath, result);
}

}  // extern "C"
