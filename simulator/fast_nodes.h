// The fast evaluator's node model: the decoded form of a code tree.
//
// A node stands for the evaluation of one word (a pair index or a bare
// instruction word) and links directly to the nodes of its elements. Its kind
// is the shape the decoder (fast_decoder.cpp) chose for it; the list of kinds
// below generates the enum and both handler tables of the interpreter
// (fast_interpreter.cpp), so that a kind without a handler is a compile
// error.
//
// Pure expressions (get, lit, str, ld, nil, the operators and ldx/ldy, nested
// at most kMaxPureLevels deep) have no effect but a fault and a known number
// of steps; their PureKind says how fast_pure.h computes them.
#pragma once

#include <cstdint>

#include "common/bounds.h"
#include "common/opcodes.h"

namespace varlok::simulator::fast {

// Levels of nesting a pure expression may have, itself included.
inline constexpr int kMaxPureLevels = 5;
// A node may nest this many evaluations inline below its parent (a call, its
// argument expression, the callee's header; a do, a store in it, its value).
inline constexpr int kInlineLevels = kMaxPureLevels + 3;
// A node runs in this evaluator only while its parent's depth is at most this.
inline constexpr int kDepthCeiling = kMaxEvalDepth - kInlineLevels;

inline constexpr int kPoolNodes = 1 << 18;
inline constexpr int kPoolListEntries = 1 << 18;
// A list longer than the number of pairs in Memory must run round a cycle.
inline constexpr int kMaxListLength = kPairIndexLimit / 2;
inline constexpr int kMaxFrames = kMaxEvalDepth + 4 * kInlineLevels;

// The stack region: a store there can never reach a decoded word, and a
// frame or push inside it is never a fault.
inline constexpr std::uint32_t kStackFirst = kStackBase + 1;
inline constexpr std::uint32_t kStackWords = kMemoryWords - kStackFirst;

// How a node of a kind is run where its parent reaches it (INLINE in the
// interpreter):
//   Node     entered as a node of its own, returning its value to the frame
//            on top;
//   InPlace  a statement that counts all of its steps on entry and needs no
//            frame: it runs right there (run_in_place), also in the loops of
//            such statements (a do of them, a whole while iteration);
//   Branch   an if on a pure condition: the condition runs there, and the
//            branch goes on in place.
enum class Placement { Node, InPlace, Branch };

// X(kind, handler label, placement): the node kinds, with the label of
// their handler in the interpreter (l_LABEL; l_in_LABEL runs an InPlace or
// Branch kind in place).
//   Decode            not decoded yet
//   Generic           any shape left to the reference walk
//   Pure              a pure expression
//   IfPure, IfNode    if with a pure condition, with any other condition
//   WhilePure, WhileNode  the same for while
//   Do                do of any statements
//   DoSimple          do of InPlace statements only
//   BinNodeNode       operator: neither operand pure
//   BinNodePure       operator: the second operand pure
//   BinPureNode       operator: the first operand pure
//   CallPure          call of a fun pair with pure arguments: one node with the frame
//   CallArgs          any other call
//   Fun               a function header evaluated
//   StorePure, StoreNode  put / st of a pure value, of any other value
//   IndexedStorePure  stx / sty with a pure index and value
//   IndexedStore      any other stx / sty
//   IndexedLoadNode   ldx / ldy with an index that is not pure
//   New               new
//   SysPrint          system call 1 or 2 on a pure value
//   Sys               any other system call
#define VARLOK_NODE_KINDS(X)                       \
  X(Decode, decode, Node)                          \
  X(Generic, generic, Node)                        \
  X(Pure, pure, InPlace)                           \
  X(IfPure, if_pure, Branch)                       \
  X(IfNode, if_node, Node)                         \
  X(WhilePure, while_pure, Node)                   \
  X(WhileNode, while_node, Node)                   \
  X(Do, do, Node)                                  \
  X(DoSimple, do_simple, Node)                     \
  X(BinNodeNode, bin_node_node, Node)              \
  X(BinNodePure, bin_node_pure, Node)              \
  X(BinPureNode, bin_pure_node, Node)              \
  X(CallPure, call_pure, Node)                     \
  X(CallArgs, call_args, Node)                     \
  X(Fun, fun, Node)                                \
  X(StorePure, store_pure, InPlace)                \
  X(StoreNode, store_node, Node)                   \
  X(IndexedStorePure, indexed_store_pure, InPlace) \
  X(IndexedStore, indexed_store, Node)             \
  X(IndexedLoadNode, indexed_load, Node)           \
  X(New, new, Node)                                \
  X(SysPrint, sys_print, InPlace)                  \
  X(Sys, sys, Node)

enum NodeKind : std::uint8_t {
#define VARLOK_NODE_KIND_ENUM(kind, label, placement) k##kind,
  VARLOK_NODE_KINDS(VARLOK_NODE_KIND_ENUM)
#undef VARLOK_NODE_KIND_ENUM
      kNodeKindCount
};

inline constexpr Placement kPlacementOf[kNodeKindCount] = {
#define VARLOK_NODE_KIND_PLACEMENT(kind, label, placement) Placement::placement,
    VARLOK_NODE_KINDS(VARLOK_NODE_KIND_PLACEMENT)
#undef VARLOK_NODE_KIND_PLACEMENT
};

// The kinds of pure expression. After the named kinds come the operators on
// two leaves, then the operators with an operand that is not a leaf; both
// groups are laid out by operator_index (common/opcodes.h).
enum PureKind : std::uint8_t {
  kNotPure,
  kPureFrame,            // get: Memory[FP - distance]
  kPureConstant,         // lit, str, nil, ld: *ptr
  kPureIndexFrame,       // ldx on a pure index
  kPureIndexGlobal,      // ldy on a pure index
  kPureIndexFrameLeaf,   // ldx on a leaf index (leaf_a)
  kPureIndexGlobalLeaf,  // ldy on a leaf index (leaf_a)
  kPureLeafPairs,
};

// An operator on two leaves: kPureLeafPairs + this.
inline constexpr int kLeafPairShapes = 4;
constexpr int leaf_pair_kind(int opcode, bool first_constant, bool second_constant) {
  return kPureLeafPairs + kLeafPairShapes * operator_index(opcode) + (first_constant ? 2 : 0) +
         (second_constant ? 1 : 0);
}

// An operator with at least one operand that is not a leaf.
enum TreeShape { kTreeTree, kTreeFrame, kTreeConstant, kFrameTree, kConstantTree, kTreeShapes };
inline constexpr int kPureTrees = kPureLeafPairs + kLeafPairShapes * kOperatorCount;
constexpr int tree_kind(int opcode, TreeShape shape) {
  return kPureTrees + kTreeShapes * operator_index(opcode) + shape;
}
inline constexpr int kPureKindCount = kPureTrees + kTreeShapes * kOperatorCount;
static_assert(kPureKindCount <= 256, "pure kinds are kept in 8 bits");

// A leaf operand inlined into its parent: a frame word or a fixed word.
struct Leaf {
  const Word* ptr;  // constant leaves: the word that holds the value
  Word distance;    // frame leaves: the distance below FP
  Word value;       // lit, str and nil leaves: their value, which ptr points at
};

struct Node {
  const void* entry;  // the handler of this node's kind
  // The handler that runs it where its parent reaches it (Placement); the
  // same as entry for kinds placed as Node.
  const void* in_place_entry;
  Word word;  // what this node evaluates: a pair index or a bare word
  Word args;  // the argument list read when it was decoded
  std::uint8_t kind;
  std::uint8_t pure_kind;  // PureKind
  std::uint8_t opcode;     // operators: the operator
  bool global;             // stores and indexed loads: the variable is a global
  bool callee_fused;       // CallArgs: the callee's frame is built by this node
  bool leaf_constant;      // PureIndex*Leaf: the index leaf is a constant
  bool loop_fused;         // WhilePure: whole iterations run in run_loop
  std::int32_t steps;      // evaluations counted on entry (pure: all of them)
  // The instruction's operand: distance below FP, Memory index, call target
  // or system call number.
  Word operand;
  Word header;           // calls and fun: the callee's frame shape
  Word body_list;        // calls and fun: the callee's body list
  Word iteration_steps;  // loop_fused: the most steps one iteration counts
  std::int32_t count;    // elements of `list`
  Leaf leaf_a;           // the first operand (or ldx/ldy's index) as a leaf
  Leaf leaf_b;           // the second operand as a leaf
  // The elements as nodes: the condition and branches of an if, the
  // condition and body of a while, the operands of an operator, the value of
  // a store, the index and value of an indexed store or load, the argument
  // of new and sys.
  Node* first;
  Node* second;
  Node* third;
  Node* body;    // calls and fun: the callee's body
  Node* callee;  // calls not fused: the node of the call target
  Node** list;   // do elements or call arguments
  Word* cells;   // the list cell that holds each of them
};

// One evaluation in progress that waits for a child's value.
struct Frame {
  const void* cont;  // where the child's value goes
  Node* n;
  int dep;  // the depth of n's parent
  int i;    // do and call: the element being evaluated
  Word a;   // a value kept meanwhile (first operand, index, frame words)
  Word r;   // while: the last body value
};

inline bool is_pure(const Node* n) { return n->kind == kPure; }
inline bool runs_in_place(const Node* n) { return kPlacementOf[n->kind] == Placement::InPlace; }

}  // namespace varlok::simulator::fast
