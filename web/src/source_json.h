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

namespace varlok::web {

// Appends the JSON object for `map` to `out`; `code_top` is the compile's
// heap_top (the first CodeHeap word not handed out).
void describe_source(const compiler::SourceMap& map, Word code_top, std::string& out);

}  // namespace varlok::web
