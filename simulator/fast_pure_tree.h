// The cases of pure_tree (see fast_pure.h), built in kTreeGroups groups: group P
// holds the operators with tree_group P, and group 0 also ldx/ldy on a pure
// index. Included only by fast_pure.cpp (group 0) and fast_pure_tree_1.cpp to
// fast_pure_tree_3.cpp, which instantiate one group each.
#pragma once

#include "simulator/fast_pure.h"

namespace varlok::simulator::fast {

// Recurses through pure_value at most kMaxPureLevels deep.
template <int Group>
Word pure_tree(const Node* n, Word fp, std::int64_t base) {
  std::int64_t end = base + n->steps;
  switch (n->pure_kind) {
    case kPureIndexFrame:
      if constexpr (Group == 0) {
        Word i = pure_value(n->first, fp, base + 1);
        Word block = frame_load(fp, n->operand, end);
        return checked_load(std::int64_t{block} + i, end);
      }
      break;
    case kPureIndexGlobal:
      if constexpr (Group == 0) {
        Word i = pure_value(n->first, fp, base + 1);
        return checked_load(std::int64_t{Memory[n->operand]} + i, end);
      }
      break;
#define VARLOK_FAST_TREE_CASE(name, shape, ...)    \
  case tree_kind(Op##name, shape):                 \
    if constexpr (tree_group(Op##name) == Group) { \
      __VA_ARGS__                                  \
    }                                              \
    break;
#define VARLOK_FAST_TREE_CASES(name)                                                  \
  VARLOK_FAST_TREE_CASE(name, kTreeTree, {                                            \
    Word a = pure_value(n->first, fp, base + 1);                                      \
    Word b = pure_value(n->second, fp, base + 1 + n->first->steps);                   \
    return apply<Op##name>(a, b, end);                                                \
  })                                                                                  \
  VARLOK_FAST_TREE_CASE(name, kTreeFrame, {                                           \
    Word a = pure_value(n->first, fp, base + 1);                                      \
    return apply<Op##name>(a, frame_load(fp, n->leaf_b.distance, end), end);          \
  })                                                                                  \
  VARLOK_FAST_TREE_CASE(name, kTreeConstant, {                                        \
    return apply<Op##name>(pure_value(n->first, fp, base + 1), *n->leaf_b.ptr, end);  \
  })                                                                                  \
  VARLOK_FAST_TREE_CASE(name, kFrameTree, {                                           \
    Word a = frame_load(fp, n->leaf_a.distance, base + 2);                            \
    return apply<Op##name>(a, pure_value(n->second, fp, base + 2), end);              \
  })                                                                                  \
  VARLOK_FAST_TREE_CASE(name, kConstantTree, {                                        \
    return apply<Op##name>(*n->leaf_a.ptr, pure_value(n->second, fp, base + 2), end); \
  })
      VARLOK_OPERATORS(VARLOK_FAST_TREE_CASES)
#undef VARLOK_FAST_TREE_CASES
#undef VARLOK_FAST_TREE_CASE
    default:
      break;
  }
  return 0;  // a kind of another group, or not a tree
}

}  // namespace varlok::simulator::fast
