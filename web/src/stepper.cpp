// The step-through view's side of the core: the reference walk run with an
// evaluation observer that counts every evaluation and can stop the walk at
// a chosen one.
//
// A run is deterministic, so a position is just a number of events (an
// evaluation beginning or returning) from the start: every request replays
// the program from its start to the next stop and describes the machine
// there. Stepping back is a replay to an earlier evaluation.
//
// Node keys name what an evaluation evaluates: "p<i>" for the pair at i, and
// "a<i>" for the word in the head of pair i (an instruction word or nil);
// "a0" is an element beyond the end of a list, which has no place.

#include "web/src/stepper.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "simulator/evaluation_observer.h"
#include "simulator/loader.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"
#include "web/src/code_trees.h"

namespace varlok::web {
namespace {

using simulator::Memory;

// Thrown by the observer to leave the walk at a stop; the machine is reset
// before the next request, so nothing needs unwinding.
struct Pause {};

constexpr int kRecentValues = 12;
constexpr int kStackWordsShown = 48;

bool valid_pair(Word w) { return w > 0 && w < kPairIndexLimit; }

std::int64_t key_of(Word x, Word place) {
  if (x > 0) return std::int64_t{x} * 2;
  return std::int64_t{place} * 2 + 1;
}

std::string key_text(std::int64_t key) {
  return (key % 2 == 0 ? "p" : "a") + std::to_string(key / 2);
}

// The operation an evaluation of x performs (0 when x is nil or a word
// whose pair cannot be read).
int opcode_of(Word x) {
  if (x == 0) return 0;
  if (is_instruction(x)) return decode_word(x).opcode;
  if (!valid_pair(x)) return 0;
  return decode_word(Memory[x]).opcode;
}

struct Active {
  Word x;
  std::int64_t key;
  int opcode;
  std::int64_t enter_step;
};

class StepObserver final : public simulator::EvaluationObserver {
 public:
  StepObserver(const StepRequest& request) : request_(request) {
    breakpoints_.insert(request.breakpoints.begin(), request.breakpoints.end());
    if (request.mode == StepMode::ToEnd) {
      pair_counts_.assign(kPairIndexLimit, 0);
      place_counts_.assign(kPairIndexLimit, 0);
    }
  }

  void enter(Word x, Word place) override {
    ++events_;
    ++enters_;
    std::int64_t key = key_of(x, place);
    int opcode = opcode_of(x);
    stack_.push_back({x, key, opcode, enters_});
    if (!pair_counts_.empty()) count(x, place);
    bool stop = false;
    switch (request_.mode) {
      case StepMode::ToEvaluation:
        stop = enters_ == request_.target;
        break;
      case StepMode::ToCallOrReturn:
        stop = events_ > request_.after && (opcode == OpCall || opcode == OpFun);
        break;
      case StepMode::ToBreakpoint:
        stop = events_ > request_.after && breakpoints_.count(key) != 0;
        break;
      case StepMode::ToEnd:
        break;
    }
    if (stop) pause("enter", false, 0);
  }

  void leave(Word result) override {
    ++events_;
    Active done = stack_.back();
    stack_.pop_back();
    last_values_.push_back({done.key, result});
    if (last_values_.size() > kRecentValues) last_values_.erase(last_values_.begin());
    if (request_.mode == StepMode::ToCallOrReturn && events_ > request_.after &&
        done.opcode == OpFun) {
      returned_ = done;
      pause("return", true, result);
    }
  }

  // Where the walk stopped: "enter" or "return" after a pause, else null.
  const char* paused_kind() const { return paused_kind_; }

  // Describes the machine where the walk stands, in `out`; a value is shown
  // only for a stop at a return.
  void describe(std::string& out, const char* kind, const std::string& output, int status) const {
    bool has_value = kind == paused_kind_ && paused_has_value_;
    Word value = paused_value_;
    out += "{\"kind\":\"" + std::string(kind) + "\"";
    out += ",\"event\":" + std::to_string(events_);
    out += ",\"step\":" + std::to_string(enters_);
    out += ",\"steps\":" + std::to_string(simulator::step_counter);
    out += ",\"status\":" + std::to_string(status);
    if (has_value) out += ",\"value\":" + std::to_string(value);
    if (std::string(kind) == "return") {
      out += ",\"returned\":\"" + key_text(returned_.key) + "\"";
    }
    out += ",\"sp\":" + std::to_string(simulator::SP) + ",\"fp\":" + std::to_string(simulator::FP);
    out += ",\"heapTop\":" + std::to_string(simulator::heap_top);
    out += ",\"output\":";
    append_json_string(out, output);
    describe_active(out);
    describe_frames(out, kind);
    describe_stack(out);
    out += ",\"recent\":[";
    for (std::size_t i = 0; i < last_values_.size(); ++i) {
      if (i > 0) out += ',';
      out += "[\"" + key_text(last_values_[i].first) + "\"," +
             std::to_string(last_values_[i].second) + "]";
    }
    out += ']';
    if (!pair_counts_.empty()) describe_counts(out);
    out += '}';
  }

  std::int64_t enters() const { return enters_; }

 private:
  void count(Word x, Word place) {
    if (x > 0 && x < kPairIndexLimit) {
      ++pair_counts_[static_cast<std::size_t>(x)];
    } else if (x > 0) {
      ++elsewhere_;
    } else if (place >= 0 && place < kPairIndexLimit) {
      ++place_counts_[static_cast<std::size_t>(place)];
    } else {
      ++elsewhere_;
    }
  }

  [[noreturn]] void pause(const char* kind, bool has_value, Word value) {
    paused_kind_ = kind;
    paused_has_value_ = has_value;
    paused_value_ = value;
    throw Pause{};
  }

  void describe_active(std::string& out) const {
    out += ",\"active\":[";
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"key\":\"" + key_text(stack_[i].key) +
             "\",\"op\":" + std::to_string(stack_[i].opcode) + ",\"label\":";
      Word x = stack_[i].x;
      Word w = is_instruction(x) ? x : (valid_pair(x) ? Memory[x] : 0);
      append_json_string(out, is_instruction(w) ? label_of(w) : std::string());
      out += "}";
    }
    out += ']';
  }

  // The frames of the functions whose bodies are running, innermost first.
  // A `fun` evaluation that has only just begun has no frame yet.
  void describe_frames(std::string& out, const char* kind) const {
    out += ",\"frames\":[";
    std::int64_t fp = simulator::FP;
    bool first = true;
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const Active& a = stack_[i];
      if (a.opcode != OpFun) continue;
      if (i + 1 == stack_.size() && std::string(kind) == "enter") continue;
      if (fp < 0 || fp >= kMemoryWords) break;
      Decoded header = decode_word(valid_pair(a.x) ? Memory[a.x] : a.x);
      int low = header.operand & 0xFF;
      int high = header.operand >> 8;
      int slots = low - 1;
      int args = low - high;
      if (!first) out += ',';
      first = false;
      out += "{\"key\":\"" + key_text(a.key) + "\",\"pair\":" + std::to_string(a.x) +
             ",\"fp\":" + std::to_string(fp) + ",\"args\":" + std::to_string(args) + ",\"slots\":[";
      for (int j = 1; j <= slots; ++j) {
        std::int64_t at = fp - (slots - j + 1);
        if (j > 1) out += ',';
        out += at >= 0 && at < kMemoryWords ? std::to_string(Memory[at]) : "null";
      }
      out += "]}";
      fp = Memory[fp];
    }
    out += ']';
  }

  void describe_stack(std::string& out) const {
    std::int64_t top = std::min<std::int64_t>(simulator::SP, kMemoryWords - 1);
    std::int64_t from = std::max<std::int64_t>(kStackFirst, top - kStackWordsShown + 1);
    out += ",\"stackFrom\":" + std::to_string(from) + ",\"stack\":[";
    for (std::int64_t i = from; i <= top; ++i) {
      if (i > from) out += ',';
      out += std::to_string(Memory[i]);
    }
    out += ']';
  }

  void describe_counts(std::string& out) const {
    out += ",\"counts\":{";
    bool first = true;
    auto put = [&](const std::string& key, std::int64_t n) {
      if (!first) out += ',';
      first = false;
      out += "\"" + key + "\":" + std::to_string(n);
    };
    for (std::size_t i = 0; i < pair_counts_.size(); ++i) {
      if (pair_counts_[i] != 0) put("p" + std::to_string(i), pair_counts_[i]);
    }
    for (std::size_t i = 0; i < place_counts_.size(); ++i) {
      if (place_counts_[i] != 0) put("a" + std::to_string(i), place_counts_[i]);
    }
    if (elsewhere_ != 0) put("elsewhere", elsewhere_);
    out += '}';
  }

  const StepRequest& request_;
  const char* paused_kind_ = nullptr;
  bool paused_has_value_ = false;
  Word paused_value_ = 0;
  std::unordered_set<std::int64_t> breakpoints_;
  std::int64_t events_ = 0;
  std::int64_t enters_ = 0;
  std::vector<Active> stack_;
  std::vector<std::pair<std::int64_t, Word>> last_values_;
  Active returned_{};
  std::vector<std::int64_t> pair_counts_;
  std::vector<std::int64_t> place_counts_;
  std::int64_t elsewhere_ = 0;
};

}  // namespace

int step_program(const char* object_path, const char* input_path, const StepRequest& request,
                 std::string& out) {
  simulator::reset_simulator();
  std::FILE* in = std::fopen(input_path, "rb");
  source_input = in;
  std::string output;
  capture_output(&output);
  StepObserver observer(request);
  simulator::EvaluatorKind kept = simulator::selected_evaluator;
  simulator::selected_evaluator = simulator::EvaluatorKind::Reference;
  simulator::evaluation_observer = &observer;
  const char* kind = "end";
  int status = 0;
  try {
    char program[] = "varlok";
    std::string path(object_path);
    char* argv[] = {program, path.data(), nullptr};
    // run_simulator catches the program's own end; a pause passes through.
    status = simulator::run_simulator(2, argv);
    if (status != 0) kind = "error";
  } catch (const Pause&) {
    kind = observer.paused_kind();
  }
  simulator::evaluation_observer = nullptr;
  simulator::selected_evaluator = kept;
  flush_output();
  capture_output(nullptr);
  if (in != nullptr) std::fclose(in);
  source_input = stdin;
  observer.describe(out, kind, output, status);
  return status;
}

}  // namespace varlok::web
