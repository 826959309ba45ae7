// A stop of a recorded run (simulator/run_history.h) as the page's step view
// and the debug adapter both describe it: the members they share of the JSON
// object each writes for a point of the run.
//
//   "kind"          "enter" | "return" | "store" | "end"; the page also
//                   sets an end with a nonzero status apart as "error"
//   "event", "stores"  where the stop is, which a move can go back to
//   "step"          evaluations begun, the current one included
//   "steps"         the step counter
//   "status"        the run's exit status so far
//   "value"         a return: the value returned
//   "store"         a store: {"at": the Memory index, "value": what it holds}
//   "sp", "fp", "heapTop", "outputLength"
//
// Each host writes its own members after these.
#pragma once

#include "host/json_writer.h"
#include "simulator/explicit_walk.h"
#include "simulator/run_history.h"

namespace varlok::host {

// How an end is named: always "end", or "error" when its status is not 0.
enum class EndNames { Plain, ErrorApart };

const char* stop_kind(simulator::Stopped kind, int status, EndNames ends);

// Writes the shared members of the current stop of `history` as the next
// members of the object open in `json`.
void describe_stop(JsonWriter& json, const simulator::RunHistory& history, EndNames ends);

// Writes the Memory words from `from` on, `count` of them, as an array (null
// for an index outside Memory): a frame's slots, the top of the stack.
void memory_words(JsonWriter& json, std::int64_t from, std::int64_t count);

}  // namespace varlok::host
