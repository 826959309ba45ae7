// Code trees described for drawing: one flat table of nodes as JSON.
//
// A tree is walked exactly as the tree printer walks it: a pair is a list
// whose elements are the heads along its tail chain, and a tail that is an
// instruction word is one more element. A node that an evaluation can stand
// for carries that evaluation's key (host/node_key.h: "p12", "a13"), the key
// the step engine's stops name it by. Labels are the printer's own text for
// the word.
//
//   {"k":"l","key":"pP","c":[ids]}     the list that starts at pair P
//   {"k":"o","t":"lit.5 ","op":N,"key":K}
//                                      an instruction word ("tail":1, and no
//                                      key, when it is the tail word of the
//                                      last pair)
//   {"k":"n","key":K}                  nil: an empty slot
//   {"k":"r","p":P,"cy":0|1}           a pair already drawn: shared, or a
//                                      cycle back to a list still open
//   {"k":"x","p":P}                    a pair index outside the store
//
// The walk uses an explicit stack, so no nesting depth reaches the host
// stack. At most kMaxDrawnNodes nodes are described; past that a list is
// cut with {"k":"cut"}.
#pragma once

#include <string>
#include <vector>

#include "common/bounds.h"
#include "host/json_writer.h"

namespace varlok::host {

inline constexpr int kMaxDrawnNodes = 60000;

// Reads of one word store. valid(i) says whether a pair may be opened at i.
struct StoreView {
  const Word* words;
  int pair_limit;  // pairs are opened only below this index
  bool valid(Word i) const { return i > 0 && i < pair_limit; }
  Word head(Word i) const { return words[i]; }
  Word tail(Word i) const { return words[i + 1]; }
};

struct NamedRoot {
  std::string name;
  Word root;  // the definition pair
};

// Appends the JSON object {"functions":[{"name":..,"root":id,"pair":P}],
// "nodes":[...]} for the given roots to `out`. Pairs shared between two
// functions are drawn in the first and marked as shared in the second.
void describe_trees(const StoreView& store, const std::vector<NamedRoot>& roots, std::string& out);

// The printer's label for one instruction word ("" for an opcode that prints
// nothing).
std::string label_of(Word w);

}  // namespace varlok::host
