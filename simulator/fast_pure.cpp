// Pure expressions with an operand that is not a leaf, and the fault exit of
// the fast evaluator (see fast_pure.h).

#include "simulator/fast_pure.h"

namespace varlok::simulator::fast {

void fault_at(const char* message, std::int64_t count) {
  step_counter = count;
  fatal_error(message);
}

// Recurses through pure_value at most kMaxPureLevels deep.
Word pure_tree(const Node* n, Word fp, std::int64_t base) {
  std::int64_t end = base + n->steps;
  switch (n->pure_kind) {
    case kPureIndexFrame: {
      Word i = pure_value(n->first, fp, base + 1);
      Word block = frame_load(fp, n->operand, end);
      return checked_load(std::int64_t{block} + i, end);
    }
    case kPureIndexGlobal: {
      Word i = pure_value(n->first, fp, base + 1);
      return checked_load(std::int64_t{Memory[n->operand]} + i, end);
    }
#define VARLOK_FAST_TREE_CASES(name)                                                 \
  case tree_kind(Op##name, kTreeTree): {                                             \
    Word a = pure_value(n->first, fp, base + 1);                                     \
    Word b = pure_value(n->second, fp, base + 1 + n->first->steps);                  \
    return apply<Op##name>(a, b, end);                                               \
  }                                                                                  \
  case tree_kind(Op##name, kTreeFrame): {                                            \
    Word a = pure_value(n->first, fp, base + 1);                                     \
    return apply<Op##name>(a, frame_load(fp, n->leaf_b.distance, end), end);         \
  }                                                                                  \
  case tree_kind(Op##name, kTreeConstant):                                           \
    return apply<Op##name>(pure_value(n->first, fp, base + 1), *n->leaf_b.ptr, end); \
  case tree_kind(Op##name, kFrameTree): {                                            \
    Word a = frame_load(fp, n->leaf_a.distance, base + 2);                           \
    return apply<Op##name>(a, pure_value(n->second, fp, base + 2), end);             \
  }                                                                                  \
  case tree_kind(Op##name, kConstantTree):                                           \
    return apply<Op##name>(*n->leaf_a.ptr, pure_value(n->second, fp, base + 2), end);
      VARLOK_OPERATORS(VARLOK_FAST_TREE_CASES)
#undef VARLOK_FAST_TREE_CASES
    default:
      return 0;
  }
}

}  // namespace varlok::simulator::fast
