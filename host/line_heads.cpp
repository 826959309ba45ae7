// The line heads of a compiled program (see line_heads.h).
#include "host/line_heads.h"

#include <algorithm>

#include "simulator/explicit_walk.h"

namespace varlok::host {

namespace {

// The line of every node key that the source map knows.
std::vector<int> node_lines(const compiler::SourceMap& map, Word code_top) {
  std::vector<int> line(static_cast<std::size_t>(simulator::kNodeKeys), 0);
  for (Word p = kFirstPair; p < code_top && p < kPairIndexLimit; p += 2) {
    const compiler::PairSource& ps = map.pair(p);
    if (!ps.known) continue;
    line[static_cast<std::size_t>(p) * 2] = map.position_of(ps.pair.start).line;
    const compiler::Span& head = ps.head.empty() ? ps.pair : ps.head;
    line[static_cast<std::size_t>(p) * 2 + 1] = map.position_of(head.start).line;
  }
  return line;
}

}  // namespace

LineHeads find_line_heads(const compiler::SourceMap& map, const Word* code, Word code_top,
                          LineHeadRoot root) {
  LineHeads out;
  out.line = node_lines(map, code_top);
  auto valid = [&](Word w) { return w >= kFirstPair && w < code_top && w < kPairIndexLimit; };
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(simulator::kNodeKeys), 0);
  // (word, the pair whose head holds it, the line of the nearest node above
  // whose line is known); with an explicit stack, so no depth reaches the
  // host stack.
  struct Item {
    Word word;
    Word place;
    int above;
  };
  std::vector<Item> todo;
  for (const compiler::FunctionSource& f : map.functions()) {
    Word definition = f.definition;
    if (!valid(definition)) continue;
    if (root == LineHeadRoot::Definition) {
      todo.push_back({definition, 0, 0});
    } else {
      Word body_list = code[definition + 1];
      if (valid(body_list)) todo.push_back({code[body_list], body_list, 0});
    }
    while (!todo.empty()) {
      Item item = todo.back();
      todo.pop_back();
      std::int64_t key = simulator::node_key(item.word, item.place);
      if (key < 0 || key >= simulator::kNodeKeys || seen[static_cast<std::size_t>(key)]) continue;
      seen[static_cast<std::size_t>(key)] = 1;
      int line = out.line[static_cast<std::size_t>(key)];
      if (line != 0 && line != item.above) out.heads.push_back(key);
      int below = line != 0 ? line : item.above;
      if (!valid(item.word)) continue;
      // The elements in reverse, so that they are visited in order.
      std::size_t first = todo.size();
      for (Word e = item.word; valid(e); e = code[e + 1]) todo.push_back({code[e], e, below});
      std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
    }
  }
  std::sort(out.heads.begin(), out.heads.end());
  return out;
}

}  // namespace varlok::host
