// Following a value to where it came from (simulator/provenance.h), as the
// page's step view and the debug adapter both do it: one move on the
// recorded run and a JSON object that says what it found.
//
//   {"follow": "lastWrite" | "nextWrite" | "nextRead" | "sourceWrite" | "returned" | "recent",
//    "word": the Memory index followed (-1 for a value returned; for
//    "recent" the number of the value, 1 the latest),
//    "found": false when there was nothing to go to (the run stays),
//    and after a write was found (lastWrite, sourceWrite):
//    "writer": the node key of the evaluation that wrote ("p<i>", "a<i>"),
//    "writerOp": its operation, "value": the word written, "step": the
//    store's evaluations begun, "valueKey" and "valueStep": the evaluation
//    that computed the value and its step, or null (the caller's FP, a
//    token from the input), "sources": [{"word", "event", "stores"}] the
//    words it was read from, each with the point of its read (a return),
//    "reads": reads in all, "cut": true when not every word is listed}
#pragma once

#include <cstdint>
#include <string>

#include "host/json_writer.h"
#include "simulator/provenance.h"
#include "simulator/run_history.h"

namespace varlok::host {

enum class Follow : int {
  LastWrite = 0,    // the last write into the word before the current point
  NextWrite = 1,    // the next write into it
  NextRead = 2,     // the return of the next evaluation that reads it
  SourceWrite = 3,  // the last write before the read at (event, stores): a source of a value
  Returned = 4,     // the beginning of the evaluation that returned (at a return)
  Recent = 5,       // the return of the `word`-th latest value returned (1 = the latest)
};

struct FollowResult {
  Follow follow = Follow::LastWrite;
  std::int64_t word = -1;
  bool found = false;
  bool has_origin = false;
  simulator::WriteOrigin origin;
};

// Makes the move; `event` and `stores` name the read of a SourceWrite.
FollowResult follow_value(simulator::RunHistory& history, Follow follow, std::int64_t word,
                          std::int64_t event = 0, std::int64_t stores = 0);

// Writes the result as an object (above) as the next value in `json`.
void describe_follow(JsonWriter& json, const FollowResult& result);

// "p<i>" for the pair at i, "a<i>" for the word in the head of pair i.
std::string key_text(std::int64_t key);

}  // namespace varlok::host
