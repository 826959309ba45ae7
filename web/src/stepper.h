// The step-through view's side of the core: one recorded run
// (simulator/run_history.h) of the object file being stepped, moved about
// on request, and each point it stops at described as JSON for the page.
//
// A point is described as
//   {"kind": "enter" | "return" | "store" | "end" | "error",
//    "event", "stores", "step" (evaluations begun, the current one
//    included), "steps" (the step counter), "total" (the run's evaluations
//    once recorded, else null), "status", "value" and "returned" (a
//    return), "store": {"at", "value"} (a store), "sp", "fp", "heapTop",
//    "output" (its last bytes) and "outputLength", "active" (the innermost
//    evaluations in progress, innermost last) and "depth" (all of them),
//    "frames" (innermost first: key, pair, fp, args, slots, "entering" for
//    the frame a `fun` is about to build), "frameCount", "stackFrom" and
//    "stack", "recent" ([key, value] pairs, latest last), "globals" (the
//    values of the object file's globals, in their order), and after a
//    move that followed a value "origin" (host/value_origin.h)}.
// Node keys are the text of host/node_key.h ("p<i>" for the pair at i,
// "a<i>" for the word in the head of pair i), as in the code trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/value_origin.h"
#include "simulator/run_history.h"

namespace varlok::web {

// The result slot (host/module_results.h) of the step view's answers; the
// compile's answers keep the others (playground.cpp).
inline constexpr int kStepResult = 4;
// The slot of the machine picture's answers (machine_picture.cpp).
inline constexpr int kPictureResult = 6;

enum class StepMove : int {
  ToEvaluation = 0,  // the beginning of evaluation `a`
  ToPoint = 1,       // the point (event a, store b, kind c) a move reported
  Next = 2,          // the next match of the pattern
  Previous = 3,      // the previous match of the pattern
  ToEnd = 4,
};

// What Next and Previous stop at: calls and returns, breakpoints' nodes by
// the step engine's numbers (simulator::node_key; the page's
// web/js/node_key.js gives the number of a key), watched Memory words.
struct StepPattern {
  bool calls = false;
  std::vector<std::int64_t> nodes;
  std::vector<std::int64_t> words;
};

class Stepper {
 public:
  // Starts on a new run; describes its first point.
  void open(const std::string& object_path, const std::string& input_path, std::string& out);
  // Records some more of the run; true once all of it is.
  bool record(std::int64_t events) { return history_.record(events); }
  void move(StepMove move, double a, double b, int c, const StepPattern& pattern, std::string& out);
  // Follows the value of a Memory word (or the value returned) to where it
  // came from (host/value_origin.h) and describes the point reached.
  void follow(host::Follow follow, std::int64_t word, std::int64_t event, std::int64_t stores,
              std::string& out);
  void machine_lent() { history_.machine_lent(); }
  // Describes the current point; with `all_active` every evaluation in
  // progress, not only the innermost ones.
  void describe(std::string& out, bool all_active = false) const;
  // Evaluations per node over the whole run (recording it first) as JSON
  // {"p<i>": n, "a<i>": n, "elsewhere": n}.
  void describe_counts(std::string& out);
  // {"bytes", "checkpoints", "interval", "recordedSteps", "recorded"}.
  void describe_memory(std::string& out) const;
  // The object file's global variables with their Memory indexes:
  // [{"name", "at"}].
  static void describe_globals(const std::string& object_path, std::string& out);

 private:
  simulator::RunHistory history_;
  std::vector<std::int64_t> globals_;  // the globals' Memory indexes
  bool followed_ = false;              // the last move followed a value
  host::FollowResult follow_;
};

}  // namespace varlok::web
