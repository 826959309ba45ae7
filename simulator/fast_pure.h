// Pure-expression evaluation for the fast evaluator, and the checked Memory
// accesses that every node uses.
//
// A pure expression is evaluated by its parent, inline, in evaluation order,
// with no frame. `base` is the count of evaluations begun before the
// expression's own; its parts are counted in evaluation order from base + 1,
// so a fault inside it reports the exact step (fault_at). pure_value is
// inlined where speed needs it: it tests for the two leaves, then switches on
// the leaf-pair kinds; deeper trees go to pure_tree (fast_pure.cpp), which
// recurses at most kMaxPureLevels deep.
#pragma once

#include <cstdint>

#include "simulator/fast_nodes.h"
#include "simulator/machine.h"
#include "simulator/operators.h"

namespace varlok::simulator::fast {

inline constexpr const char* kOutOfBound = "access memory out of bound";

// Sets the step counter to `count` and stops the run with `message`.
[[noreturn]] [[gnu::noinline]] [[gnu::cold]] void fault_at(const char* message, std::int64_t count);

// The operators' meaning with a fault at evaluation number `count`.
struct FaultAt {
  std::int64_t count;
  [[noreturn]] void operator()(const char* message) const { fault_at(message, count); }
};

template <int Opcode>
[[gnu::always_inline]] inline Word apply(Word a, Word b, std::int64_t count) {
  return apply_operator<Opcode>(a, b, FaultAt{count});
}

[[gnu::always_inline]] inline Word frame_load(Word fp, Word distance, std::int64_t count) {
  std::uint32_t i = static_cast<std::uint32_t>(fp) - static_cast<std::uint32_t>(distance);
  if (i >= static_cast<std::uint32_t>(kMemoryWords)) fault_at(kOutOfBound, count);
  return Memory[i];
}

[[gnu::always_inline]] inline Word checked_load(std::int64_t index, std::int64_t count) {
  if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) {
    fault_at(kOutOfBound, count);
  }
  return Memory[index];
}

// A store to an index a program computed. Below the stack region the word
// may be one that the code was decoded from.
[[gnu::always_inline]] inline void checked_store(std::int64_t index, Word v, std::int64_t count) {
  if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(kMemoryWords)) {
    fault_at(kOutOfBound, count);
  }
  if (index < kStackFirst) note_store(index);
  Memory[index] = v;
}

// The value of leaf l (a constant when `constant`) evaluated as evaluation
// number `count`.
[[gnu::always_inline]] inline Word leaf_value(const Leaf& l, bool constant, Word fp,
                                              std::int64_t count) {
  return constant ? *l.ptr : frame_load(fp, l.distance, count);
}

// The operators with a tree among their operands, and ldx/ldy on a pure
// index; out of line, so that pure_value stays small where it is inlined.
// Their cases inline pure_value for the operands, which makes the cases of
// all operators too large to build as one function in one translation unit:
// they are built in kTreeGroups groups by operator_index, each group a function
// of its own in a file of its own (fast_pure_tree.h). Group 0 also holds
// ldx/ldy on a pure index.
inline constexpr int kTreeGroups = 4;
// Group 0 holds one operator fewer than the others where they are uneven,
// since it holds ldx and ldy as well.
constexpr int tree_group(int opcode) {
  return (operator_index(opcode) + 1) * kTreeGroups / (kOperatorCount + 1);
}
// The first pure kind of group p (1 <= p < kTreeGroups).
constexpr int first_kind_of_group(int group) {
  int index = 0;
  while ((index + 1) * kTreeGroups / (kOperatorCount + 1) < group) ++index;
  return kPureTrees + kTreeShapes * index;
}

template <int Group>
[[gnu::noinline]] Word pure_tree(const Node* n, Word fp, std::int64_t base);
static_assert(kTreeGroups == 4, "one file that instantiates each group");
extern template Word pure_tree<0>(const Node* n, Word fp, std::int64_t base);
extern template Word pure_tree<1>(const Node* n, Word fp, std::int64_t base);
extern template Word pure_tree<2>(const Node* n, Word fp, std::int64_t base);
extern template Word pure_tree<3>(const Node* n, Word fp, std::int64_t base);

// The group of pure_tree that holds n's kind, from group P on.
template <int P = 0>
[[gnu::always_inline]] inline Word pure_tree_of(const Node* n, Word fp, std::int64_t base) {
  if constexpr (P + 1 == kTreeGroups) {
    return pure_tree<P>(n, fp, base);
  } else {
    if (n->pure_kind < first_kind_of_group(P + 1)) return pure_tree<P>(n, fp, base);
    return pure_tree_of<P + 1>(n, fp, base);
  }
}

[[gnu::always_inline]] inline Word pure_value(const Node* n, Word fp, std::int64_t base) {
  // Leaves are the most common operands; each inlined copy tests for them
  // before the table jump.
  if (n->pure_kind == kPureFrame) return frame_load(fp, n->operand, base + 1);
  if (n->pure_kind == kPureConstant) return *n->leaf_a.ptr;
  switch (n->pure_kind) {
    case kPureFrame:
      return frame_load(fp, n->operand, base + 1);
    case kPureConstant:
      return *n->leaf_a.ptr;
    case kPureIndexFrameLeaf: {
      Word i = leaf_value(n->leaf_a, n->leaf_constant, fp, base + 2);
      Word block = frame_load(fp, n->operand, base + 2);
      return checked_load(std::int64_t{block} + i, base + 2);
    }
    case kPureIndexGlobalLeaf: {
      Word i = leaf_value(n->leaf_a, n->leaf_constant, fp, base + 2);
      return checked_load(std::int64_t{Memory[n->operand]} + i, base + 2);
    }
#define VARLOK_FAST_LEAF_CASES(name)                       \
  case leaf_pair_kind(Op##name, false, false): {           \
    Word a = frame_load(fp, n->leaf_a.distance, base + 2); \
    Word b = frame_load(fp, n->leaf_b.distance, base + 3); \
    return apply<Op##name>(a, b, base + 3);                \
  }                                                        \
  case leaf_pair_kind(Op##name, false, true): {            \
    Word a = frame_load(fp, n->leaf_a.distance, base + 2); \
    return apply<Op##name>(a, *n->leaf_b.ptr, base + 3);   \
  }                                                        \
  case leaf_pair_kind(Op##name, true, false): {            \
    Word b = frame_load(fp, n->leaf_b.distance, base + 3); \
    return apply<Op##name>(*n->leaf_a.ptr, b, base + 3);   \
  }                                                        \
  case leaf_pair_kind(Op##name, true, true):               \
    return apply<Op##name>(*n->leaf_a.ptr, *n->leaf_b.ptr, base + 3);
      VARLOK_OPERATORS(VARLOK_FAST_LEAF_CASES)
#undef VARLOK_FAST_LEAF_CASES
    default:
      return pure_tree_of(n, fp, base);
  }
}

// pure_value as a call, for the places where a copy of it costs more (in
// build time and code size) than the call.
[[gnu::noinline]] Word pure_value_out_of_line(const Node* n, Word fp, std::int64_t base);

}  // namespace varlok::simulator::fast
