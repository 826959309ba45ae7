// A node's key as every host hands it out: "p<i>" for the evaluation of the
// list at pair i, "a<i>" for the evaluation of the word in the head of pair
// i ("a0": a word read from no pair, such as an element beyond the end of a
// list). It names the same node in the code trees, the evaluations of a
// stop, the line heads of the source map and the counts of a run.
//
// The step engine numbers the same nodes (simulator::node_key: 2 * i and
// 2 * i + 1); this is the one place that turns its number into the text.
// The page's one reader of the text is web/js/node_key.js, which also gives
// the engine's number back for a breakpoint.
#pragma once

#include <cstdint>
#include <string>

#include "common/bounds.h"
#include "host/json_writer.h"

namespace varlok::host {

// The key of engine number `key`.
std::string node_key_text(std::int64_t key);

// The key of the evaluation of word `x` read from the head of pair `place`.
std::string node_key_text(Word x, Word place);

// The key of engine number `key` as the next value of `json`.
void write_node_key(JsonWriter& json, std::int64_t key);

}  // namespace varlok::host
