// The source map of a compile (compiler/source_map.h) as JSON for the page:
// for every pair the span of its element or list and of its head word and
// the name its head word's operand refers to, keyed by pair index, which is
// also the pair's Memory index once loaded; each function's name, slots and
// form; the globals with their Memory addresses; the constants. The shape is
// described in web/README.md.
#pragma once

#include <string>

#include "common/bounds.h"
#include "compiler/source_map.h"
#include "host/line_heads.h"

namespace varlok::host {

// Appends the JSON object for `map` to `out`; `code_top` is the compile's
// heap_top (the first CodeHeap word not handed out). With `heads`, the line
// heads as "lineHeads": [[line, "p<i>" | "a<i>"], ...] in the order of
// their keys.
void describe_source(const compiler::SourceMap& map, Word code_top, std::string& out,
                     const LineHeads* heads = nullptr);

}  // namespace varlok::host
