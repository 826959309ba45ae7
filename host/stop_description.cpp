// The shared description of a stop (see stop_description.h).
#include "host/stop_description.h"

#include "common/bounds.h"
#include "simulator/machine.h"

namespace varlok::host {

using simulator::Stopped;

// The status counts only at an end: status 2 there gives "error" with ErrorApart and "end" with
// Plain, while an enter, return or store keeps its name whatever the status.
const char* stop_kind(Stopped kind, int status, EndNames ends) {
  switch (kind) {
    case Stopped::Enter:
      return "enter";
    case Stopped::Leave:
      return "return";
    case Stopped::Store:
      return "store";
    case Stopped::End:
      break;
  }
  return ends == EndNames::ErrorApart && status != 0 ? "error" : "end";
}

void describe_stop(JsonWriter& json, const simulator::RunHistory& history, EndNames ends) {
  const simulator::ExplicitWalk& walk = history.walk();
  const simulator::Mark mark = history.current();
  json.key("kind");
  json.string(stop_kind(mark.kind, walk.status(), ends));
  json.key("event");
  json.number(mark.at.events);
  json.key("stores");
  json.number(mark.at.stores);
  json.key("step");
  json.number(mark.enters);
  json.key("steps");
  // The step counter, SP, FP, the heap top and Memory are the simulator's globals, not part of
  // `history`, so they must still stand at its current stop when this is called.
  json.number(simulator::step_counter);
  json.key("status");
  json.number(walk.status());
  if (mark.kind == Stopped::Leave) {
    json.key("value");
    json.number(walk.registers().value);
  }
  if (mark.kind == Stopped::Store) {
    std::int64_t at = walk.last_store();
    json.key("store");
    json.begin_object();
    json.key("at");
    json.number(at);
    json.key("value");
    // The index is -1 when no store has been noted since the walk was started or restored; the
    // value is then written as 0.
    json.number(at >= 0 && at < kMemoryWords ? simulator::Memory[at] : 0);
    json.end_object();
  }
  json.key("sp");
  json.number(simulator::SP);
  json.key("fp");
  json.number(simulator::FP);
  json.key("heapTop");
  json.number(simulator::heap_top);
  json.key("outputLength");
  json.number(walk.registers().output_length);
}

// An index outside Memory still takes its place in the array: from -1 with a count of 3 gives
// null, Memory[0], Memory[1].
void memory_words(JsonWriter& json, std::int64_t from, std::int64_t count) {
  json.begin_array();
  for (std::int64_t at = from; at < from + count; ++at) {
    if (at >= 0 && at < kMemoryWords) {
      json.number(simulator::Memory[at]);
    } else {
      json.null();
    }
  }
  json.end_array();
}

}  // namespace varlok::host
