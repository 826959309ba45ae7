// The fast evaluator's decoder: the only place where the shape of a node is
// chosen (see fast_nodes.h for the kinds).
//
// A pair is decoded the first time it is evaluated; a pure expression at
// once, when its parent is decoded, since the parent may run it inline. Each
// pair has one node, shared by every parent. Every Memory word that a node
// was decoded from is marked (mark_code_word), so that a store into it turns
// code_written on. Decoding follows only indexes inside the pair range; a
// shape it cannot read that way becomes a Generic node, which the reference
// walk evaluates (and stops where it stops). Decoding never recurses far on
// the host stack.
#pragma once

#include "simulator/fast_nodes.h"

namespace varlok::simulator::fast {

// The handlers of every kind, as the interpreter's two tables give them.
struct Handlers {
  const void* const* entry;
  const void* const* in_place;
};

// Forgets every decoded node and code mark, for a fresh run from the words
// now in Memory, with the interpreter's handler tables.
void reset_decoder(Handlers handlers);

// The node that evaluates word w as a child.
Node* child_for_word(Word w);

// Gives the node of kind Decode its kind and its children.
void decode_node(Node* n);

}  // namespace varlok::simulator::fast
