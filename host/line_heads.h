// The line heads of a compiled program: the nodes of each function's tree
// where a line of the source begins, for stepping by lines and breakpoints
// on lines (the page's step view and the debug adapter take them from here).
//
// A node's line is the line where its span begins (a list's "(", a word's
// token: compiler/source_map.h); a node whose pair the source recorder did
// not see has none. A node is a line head when its line is known and
// differs from the line of the nearest node above it whose line is known
// (the root has none above it). A line is then stopped at once each time it
// is reached, never once per operand on it.
//
// A tree is walked as the tree printer walks it: a list's elements are the
// heads along its tail chain, and a pair is visited once. The two hosts walk
// a function from different nodes: the page from its definition pair, so
// that the `fun` evaluation entering a call stands for the line of its
// (def ...); the adapter from its body, so that a step never stops on the
// entering of a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bounds.h"
#include "compiler/source_map.h"

namespace varlok::host {

enum class LineHeadRoot { Definition, Body };

struct LineHeads {
  // By node key (simulator/explicit_walk.h): the node's line, 0 when unknown.
  std::vector<int> line;
  // The node keys of the line heads, ascending.
  std::vector<std::int64_t> heads;

  int line_of(std::int64_t key) const {
    return key >= 0 && static_cast<std::size_t>(key) < line.size()
               ? line[static_cast<std::size_t>(key)]
               : 0;
  }
};

// The line heads of every function of `map`, whose trees lie in `code`
// (pairs below `code_top`: the compile's CodeHeap and heap_top, or Memory
// once loaded, where pairs keep their indexes).
LineHeads find_line_heads(const compiler::SourceMap& map, const Word* code, Word code_top,
                          LineHeadRoot root);

}  // namespace varlok::host
