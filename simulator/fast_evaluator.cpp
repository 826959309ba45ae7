// The fast evaluator (see fast_evaluator.h): pre-decoded nodes with direct
// child links, run by one loop with computed-goto dispatch on an explicit
// stack of frames.
//
// Two layers of nodes:
// - Pure expressions: get, lit, str, ld, nil, the ten operators and
//   ldx/ldy, nested at most kMaxPureLevels deep. They have no effect but a
//   fault, so a parent evaluates them inline, in evaluation order, with no
//   frame; their steps are known in advance. An operator on two leaves is one
//   case of its own (opcode times the kinds of its two leaves).
// - Control nodes: if, while, do, call (with the callee's frame built in the
//   same node), fun, the stores, new, sys, and operators whose operands are
//   not pure. They push a frame when a child must run as a node of its own,
//   and find the frame again when the child returns its value. A statement
//   that needs no frame of its own (a pure expression, a store of one,
//   system call 1 or 2 on one, an if on a pure condition) runs in place in
//   the node that reaches it (l_inline); a do made only of such statements
//   runs them all in one loop (kDoSimple).
//
// Step counting. A node checks on entry that the evaluations it does before
// it runs a child node fit below the limit, and adds them; a check that fails
// hands the whole evaluation to `evaluate`, which stops at the very
// evaluation where the plain walk stops. Faults inside a node report the
// exact count of evaluations begun so far (each pure expression knows the
// position of each of its parts). Depth: every node runs only while its
// parent's depth leaves room for its own inline nesting; closer to the limit
// the evaluation goes to `evaluate` as well.
//
// Self-modifying code. Decoding marks every word it reads (CodeMark). A store
// into a marked word sets code_written; every frame checks it before it uses
// anything decoded again, and if it is set finishes its own evaluation the
// way `evaluate` would, from the words now in Memory (the rem_* functions).
#include "fast_evaluator.h"

#include "flat_evaluator.h"

#include <cstddef>
#include <cstdint>

#include "machine.h"
#include "output.h"
#include "system_calls.h"
#include "word.h"

namespace varlok::simulator {

EvaluatorKind selected_evaluator = EvaluatorKind::Fast;

namespace {

constexpr const char* kOutOfBound = "access memory out of bound";

// Levels of nesting a pure expression may have, itself included.
constexpr int kMaxPureLevels = 5;
// A node may nest this many evaluations inline below its parent (a call, its
// argument expression, the callee's header; a do, a store in it, its value).
constexpr int kInlineLevels = kMaxPureLevels + 3;
// A node runs in this evaluator only while its parent's depth is at most this.
constexpr int kDepthCeiling = kMaxEvalDepth - kInlineLevels;

constexpr int kPoolNodes = 1 << 18;
constexpr int kPoolListEntries = 1 << 18;
// A list longer than the number of pairs in Memory must run round a cycle.
constexpr int kMaxListLength = kPairIndexLimit / 2;
constexpr int kMaxFrames = kMaxEvalDepth + 4 * kInlineLevels;

// The stack region: a store there can never reach a decoded word, and a
// frame or push inside it is never a fault.
constexpr std::uint32_t kStackFirst = kStackBase + 1;
constexpr std::uint32_t kStackWords = kMemoryWords - kStackFirst;

enum NodeKind : std::uint8_t {
  kDecode,   // not decoded yet
  kGeneric,  // any shape this evaluator leaves to `evaluate`
  kPure,     // a pure expression evaluated as a node
  kIfPure,   // if with a pure condition
  kIfNode,   // if with any other condition
  kWhilePure,
  kWhileNode,
  kDo,
  kDoSimple,     // do whose elements all run in place (see is_simple_statement)
  kBinNodeNode,  // operator: first operand a node, second a node
  kBinNodePure,
  kBinPureNode,
  kCallPure,  // call of a fun pair, every argument pure: one node with the frame
  kCallArgs,  // any other call
  kFun,
  kStorePure,  // put / st with a pure value
  kStoreNode,
  kIndexedStorePure,  // stx / sty with a pure index and value
  kIndexedStore,      // any other stx / sty
  kIndexedLoadNode,   // ldx / ldy with an index that is not pure
  kNew,
  kSys,
  kNodeKindCount
};

// The kinds of pure expression. After the named kinds come the operators on
// two leaves: kPureLeafPairs + 4 * operator index + (first is a constant) * 2
// + (second is a constant); then the operators on other operands.
enum PureKind : std::uint8_t {
  kNotPure,
  kPureFrame,            // get: Memory[FP - off]
  kPureConstant,         // lit, str, nil, ld: *ptr
  kPureIndexFrame,       // ldx on a pure index
  kPureIndexGlobal,      // ldy on a pure index
  kPureIndexFrameLeaf,   // ldx on a leaf index (in la)
  kPureIndexGlobalLeaf,  // ldy on a leaf index (in la)
  kPureLeafPairs,
  // Operators with at least one operand that is not a leaf:
  // kPureTrees + 5 * operator index + shape (kTreeTree ... kConstantTree).
  kPureTrees = kPureLeafPairs + 40,
  kPureKindCount = kPureTrees + 50
};

enum TreeShape { kTreeTree, kTreeFrame, kTreeConstant, kFrameTree, kConstantTree };

// The ten operators in the order of their leaf-pair kinds.
#define VARLOK_FAST_OPERATORS(X) \
  X(0, OpAdd)                    \
  X(1, OpSub)                    \
  X(2, OpMul)                    \
  X(3, OpDiv)                    \
  X(4, OpEq)                     \
  X(5, OpLt)                     \
  X(6, OpGt)                     \
  X(7, OpAnd)                    \
  X(8, OpShr)                    \
  X(9, OpShl)

int operator_index(int opcode) {
  switch (opcode) {
#define VARLOK_FAST_INDEX(index, opcode) \
  case opcode:                           \
    return index;
    VARLOK_FAST_OPERATORS(VARLOK_FAST_INDEX)
#undef VARLOK_FAST_INDEX
    default:
      return -1;
  }
}

// A leaf operand inlined into its parent: a frame word or a fixed word.
struct Leaf {
  const Word* ptr;  // constant leaves: the word that holds the value
  Word off;         // frame leaves: the distance below FP
};

struct Node {
  const void* entry;  // the handler of this node's kind
  // The handler that runs it in place (see l_inline); the same as entry for
  // kinds that cannot run in place.
  const void* inline_entry;
  Word word;  // what this node evaluates: a pair index or a bare word
  Word args;  // the argument list read when it was decoded
  std::uint8_t kind;
  std::uint8_t pure;   // PureKind
  std::uint8_t op;     // operator opcode; for stores and loads 1 when global
  bool fused;          // kCallArgs: the callee's frame is built by this node
  std::int32_t steps;  // evaluations counted on entry (pure: all of them)
  Word imm;            // operand: distance below FP, Memory index, call target, sys number
  Word imm2;           // function header operand (calls and fun)
  Word aux;            // function body list (calls and fun)
  Word ka;             // constant values that leaves point at
  Word kb;
  Leaf la;
  Leaf lb;
  Node* c[3];
  Node** list;  // do elements or call arguments
  Word* cells;  // the list cell that holds each of them
  std::int32_t count;
};

struct Frame {
  const void* cont;
  Node* n;
  int dep;
  int i;
  Word a;
  Word r;
};

Node pool[kPoolNodes];
int pool_used = 0;
Node* list_pool[kPoolListEntries];
Word cell_pool[kPoolListEntries];
int list_used = 0;
Node* node_of[kPairIndexLimit];
int node_of_low = kPairIndexLimit;
int node_of_high = -1;
Node nil_node;
Frame frames[kMaxFrames];
const void* const* handler_of = nullptr;
const void* const* inline_handler_of = nullptr;

[[noreturn]] [[gnu::noinline]] [[gnu::cold]] void fault_at(const char* message,
                                                           std::int64_t count) {
  step_counter = count;
  fatal_error(message);
}

template <int Opcode>
[[gnu::always_inline]] inline Word apply(Word a, Word b, std::int64_t count) {
  if constexpr (Opcode == OpAdd) return wrap_add(a, b);
  if constexpr (Opcode == OpSub) return wrap_sub(a, b);
  if constexpr (Opcode == OpMul) return wrap_mul(a, b);
  if constexpr (Opcode == OpDiv) {
    if (b == 0) fault_at("division by zero", count);
    if (b == -1) return wrap_sub(0, a);
    return a / b;
  }
  if constexpr (Opcode == OpEq) return a == b;
  if constexpr (Opcode == OpLt) return a < b;
  if constexpr (Opcode == OpGt) return a > b;
  if constexpr (Opcode == OpAnd) return a & b;
  if constexpr (Opcode == OpShr) return shift_right(a, b);
  if constexpr (Opcode == OpShl) return shift_left(a, b);
  return 0;
}

Word apply_operator(int opcode, Word a, Word b, std::int64_t count) {
  switch (opcode) {
#define VARLOK_FAST_APPLY(index, opcode) \
  case opcode:                           \
    return apply<opcode>(a, b, count);
    VARLOK_FAST_OPERATORS(VARLOK_FAST_APPLY)
#undef VARLOK_FAST_APPLY
    default:
      return 0;
  }
}

[[gnu::always_inline]] inline Word frame_load(Word fp, Word off, std::int64_t count) {
  std::uint32_t i = static_cast<std::uint32_t>(fp) - static_cast<std::uint32_t>(off);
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

// push_word outside the stack region: a fault, or a store that may reach a
// decoded word. Returns true when it did.
[[gnu::noinline]] bool push_slow(Word sp, Word v, std::int64_t count) {
  if (sp >= kMemoryWords) fault_at("stack overflow", count);
  if (sp < 0) fault_at(kOutOfBound, count);
  bool hit = CodeMark[sp] != 0;
  note_store(sp);
  Memory[sp] = v;
  return hit;
}

// The saved-FP word of a frame outside the stack region; as push_slow.
[[gnu::noinline]] bool frame_slow(std::int64_t saved, Word v, std::int64_t count) {
  if (saved >= kMemoryWords) fault_at("stack overflow", count);
  if (saved < 0) fault_at(kOutOfBound, count);
  bool hit = CodeMark[saved] != 0;
  note_store(saved);
  Memory[saved] = v;
  return hit;
}

// ---------------------------------------------------------------------------
// Pure expressions. `base` is the count of evaluations begun before the
// expression's own; its parts are counted in evaluation order from base + 1.

// The value of leaf l (a constant when `constant`) evaluated as evaluation
// number `count`.
[[gnu::always_inline]] inline Word leaf_value(const Leaf& l, bool constant, Word fp,
                                              std::int64_t count) {
  return constant ? *l.ptr : frame_load(fp, l.off, count);
}

Word pure_tree(const Node* n, Word fp, std::int64_t base);

[[gnu::always_inline]] inline Word pure_value(const Node* n, Word fp, std::int64_t base) {
  // Leaves are the most common operands; each inlined copy tests for them
  // before the table jump.
  if (n->pure == kPureFrame) return frame_load(fp, n->imm, base + 1);
  if (n->pure == kPureConstant) return *n->la.ptr;
  switch (n->pure) {
    case kPureFrame:
      return frame_load(fp, n->imm, base + 1);
    case kPureConstant:
      return *n->la.ptr;
    case kPureIndexFrameLeaf: {
      Word i = leaf_value(n->la, n->fused, fp, base + 2);
      Word block = frame_load(fp, n->imm, base + 2);
      return checked_load(std::int64_t{block} + i, base + 2);
    }
    case kPureIndexGlobalLeaf: {
      Word i = leaf_value(n->la, n->fused, fp, base + 2);
      return checked_load(std::int64_t{Memory[n->imm]} + i, base + 2);
    }
#define VARLOK_FAST_LEAF_CASES(index, opcode)      \
  case kPureLeafPairs + 4 * index: {               \
    Word a = frame_load(fp, n->la.off, base + 2);  \
    Word b = frame_load(fp, n->lb.off, base + 3);  \
    return apply<opcode>(a, b, base + 3);          \
  }                                                \
  case kPureLeafPairs + 4 * index + 1: {           \
    Word a = frame_load(fp, n->la.off, base + 2);  \
    return apply<opcode>(a, *n->lb.ptr, base + 3); \
  }                                                \
  case kPureLeafPairs + 4 * index + 2: {           \
    Word b = frame_load(fp, n->lb.off, base + 3);  \
    return apply<opcode>(*n->la.ptr, b, base + 3); \
  }                                                \
  case kPureLeafPairs + 4 * index + 3:             \
    return apply<opcode>(*n->la.ptr, *n->lb.ptr, base + 3);
      VARLOK_FAST_OPERATORS(VARLOK_FAST_LEAF_CASES)
#undef VARLOK_FAST_LEAF_CASES
    default:
      return pure_tree(n, fp, base);
  }
}

[[gnu::noinline]] Word pure_tree(const Node* n, Word fp, std::int64_t base) {
  std::int64_t end = base + n->steps;
  switch (n->pure) {
    case kPureIndexFrame: {
      Word i = pure_value(n->c[0], fp, base + 1);
      Word block = frame_load(fp, n->imm, end);
      return checked_load(std::int64_t{block} + i, end);
    }
    case kPureIndexGlobal: {
      Word i = pure_value(n->c[0], fp, base + 1);
      return checked_load(std::int64_t{Memory[n->imm]} + i, end);
    }
#define VARLOK_FAST_TREE_CASES(index, opcode)                                 \
  case kPureTrees + 5 * index + kTreeTree: {                                  \
    Word a = pure_value(n->c[0], fp, base + 1);                               \
    Word b = pure_value(n->c[1], fp, base + 1 + n->c[0]->steps);              \
    return apply<opcode>(a, b, end);                                          \
  }                                                                           \
  case kPureTrees + 5 * index + kTreeFrame: {                                 \
    Word a = pure_value(n->c[0], fp, base + 1);                               \
    return apply<opcode>(a, frame_load(fp, n->lb.off, end), end);             \
  }                                                                           \
  case kPureTrees + 5 * index + kTreeConstant:                                \
    return apply<opcode>(pure_value(n->c[0], fp, base + 1), *n->lb.ptr, end); \
  case kPureTrees + 5 * index + kFrameTree: {                                 \
    Word a = frame_load(fp, n->la.off, base + 2);                             \
    return apply<opcode>(a, pure_value(n->c[1], fp, base + 2), end);          \
  }                                                                           \
  case kPureTrees + 5 * index + kConstantTree:                                \
    return apply<opcode>(*n->la.ptr, pure_value(n->c[1], fp, base + 2), end);
      VARLOK_FAST_OPERATORS(VARLOK_FAST_TREE_CASES)
#undef VARLOK_FAST_TREE_CASES
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Decoding.

bool in_pair_range(Word i) { return i > 0 && i < kPairIndexLimit; }

Word opcode_of(Word w) { return decode_word(w).opcode; }
Word operand_of(Word w) { return decode_word(w).operand; }

// The first and second elements of an argument list, as first_of and
// second_of read them; false when a cell they pass lies outside the pairs.
bool peek_two(Word list, Word* first, Word* second) {
  *first = 0;
  *second = 0;
  if (list == 0) return true;
  if (!in_pair_range(list)) return false;
  *first = Memory[list];
  Word rest = Memory[list + 1];
  if (rest == 0) return true;
  if (!in_pair_range(rest)) return false;
  *second = Memory[rest];
  return true;
}

// The head word and argument list that evaluating w decodes; false for a word
// whose evaluation opens a pair outside the pair range.
bool peek_word(Word w, Word* head, Word* args) {
  if (w < 0) {
    *head = w;
    *args = 0;
    return true;
  }
  if (!in_pair_range(w)) return false;
  *head = Memory[w];
  *args = Memory[w + 1];
  return true;
}

// Whether w is a pure expression that nests at most `levels` deep.
bool fits_pure(Word w, int levels) {
  if (levels <= 0) return false;
  if (w == 0) return true;
  Word head = 0;
  Word args = 0;
  if (!peek_word(w, &head, &args)) return false;
  int opcode = opcode_of(head);
  switch (opcode) {
    case OpGet:
    case OpLit:
    case OpStr:
      return true;
    case OpLd:
      return operand_of(head) < kMemoryWords;
    case OpLdx:
    case OpLdy: {
      if (opcode == OpLdy && operand_of(head) >= kMemoryWords) return false;
      Word first;
      Word second;
      if (!peek_two(args, &first, &second)) return false;
      return fits_pure(first, levels - 1);
    }
    default: {
      if (operator_index(opcode) < 0) return false;
      Word first;
      Word second;
      if (!peek_two(args, &first, &second)) return false;
      return fits_pure(first, levels - 1) && fits_pure(second, levels - 1);
    }
  }
}

void mark_pair(Word p) {
  mark_code_word(p);
  mark_code_word(std::int64_t{p} + 1);
}

// Walks the list at `list`, marking every cell, and records each cell (when
// `cells` is given): at most `limit` of them. Returns their number, or -1
// when a cell lies outside the pairs or the list runs on beyond the limit.
int read_list(Word list, int limit, Word* cells) {
  int count = 0;
  while (list != 0) {
    if (!in_pair_range(list) || count == limit) return -1;
    mark_pair(list);
    if (cells != nullptr) cells[count] = list;
    ++count;
    list = Memory[list + 1];
  }
  return count;
}

// Reads the first `want` elements of a list for an operation that reads
// exactly those (missing ones are nil); false when a cell lies outside the
// pairs.
bool read_elements(Word list, int want, Word* elements) {
  for (int k = 0; k < want; ++k) {
    elements[k] = 0;
    if (list == 0) continue;
    if (!in_pair_range(list)) return false;
    mark_pair(list);
    elements[k] = Memory[list];
    list = Memory[list + 1];
  }
  return true;
}

bool room_for(std::int64_t nodes, std::int64_t entries) {
  return pool_used + nodes <= kPoolNodes && list_used + entries <= kPoolListEntries;
}

Node* new_node(Word word, NodeKind kind) {
  Node* n = &pool[pool_used++];
  *n = Node{};
  n->word = word;
  n->kind = kind;
  n->entry = handler_of[kind];
  n->inline_entry = inline_handler_of[kind];
  return n;
}

void set_kind(Node* n, NodeKind kind) {
  n->kind = kind;
  n->entry = handler_of[kind];
  n->inline_entry = inline_handler_of[kind];
}

bool is_pure(const Node* n) { return n->kind == kPure; }

// A statement that does all its work without a frame and counts all its
// steps on entry: a pure expression, a store of one, system call 1 or 2 on
// one.
bool is_simple_statement(const Node* n) {
  switch (n->kind) {
    case kPure:
    case kStorePure:
    case kIndexedStorePure:
      return true;
    case kSys:
      return is_pure(n->c[0]) && (n->imm == 1 || n->imm == 2);
    default:
      return false;
  }
}

// A statement a loop of simple statements may hold: a simple statement, or an
// if on a pure condition whose branches are simple statements.
bool is_loop_statement(const Node* n) {
  if (is_simple_statement(n)) return true;
  return n->kind == kIfPure && is_simple_statement(n->c[1]) && is_simple_statement(n->c[2]);
}

// The most evaluations one loop statement may count.
std::int64_t loop_statement_steps(const Node* n) {
  if (n->kind != kIfPure) return n->steps;
  return n->steps + (n->c[1]->steps > n->c[2]->steps ? n->c[1]->steps : n->c[2]->steps);
}

// Whether b is a do of at least one statement, all of them loop statements.
// (A body of one statement already runs in place without a frame; a call of
// run_loop costs more than it saves on the short loops such bodies tend to
// make.)
bool is_loop_body(const Node* b) {
  if ((b->kind != kDo && b->kind != kDoSimple) || b->count == 0) return false;
  for (int k = 0; k < b->count; ++k) {
    if (!is_loop_statement(b->list[k])) return false;
  }
  return true;
}

void decode_node(Node* n);

// How many decode_statement calls are in progress: statements inside
// statements are decoded at once only this deep, so that decoding never
// recurses far on the host stack.
int statement_nesting = 0;
constexpr int kMaxStatementNesting = 16;

// Decodes n now when it is a statement whose node is not built yet, so that
// its parent can tell whether it runs in place.
void decode_statement(Node* n) {
  if (n->kind != kDecode || n->word == 0 || statement_nesting >= kMaxStatementNesting) return;
  Word head = 0;
  Word args = 0;
  if (!peek_word(n->word, &head, &args)) return;
  int opcode = opcode_of(head);
  if (opcode == OpPut || opcode == OpSt || opcode == OpStx || opcode == OpSty || opcode == OpSys) {
    ++statement_nesting;
    decode_node(n);
    --statement_nesting;
  }
}

// Decodes n now when it is a do, an if or a statement whose node is not built
// yet, so that a while can tell whether its body is a loop of simple
// statements; an if's branches are decoded as statements.
void decode_loop_part(Node* n) {
  if (n->kind != kDecode || n->word <= 0 || statement_nesting >= kMaxStatementNesting) return;
  Word head = 0;
  Word args = 0;
  if (!peek_word(n->word, &head, &args)) return;
  int opcode = opcode_of(head);
  if (opcode != OpDo && opcode != OpIf) {
    decode_statement(n);
    return;
  }
  ++statement_nesting;
  decode_node(n);
  if (n->kind == kIfPure) {
    decode_statement(n->c[1]);
    decode_statement(n->c[2]);
  }
  --statement_nesting;
}

// Nodes for the largest decode of one node: its children, each with a whole
// pure expression below it.
constexpr int kNodesPerChild = (1 << kMaxPureLevels) + 2;

// The node that evaluates word w as a child. Pure expressions are decoded at
// once (their parent may inline them); anything else waits, undecoded, until
// it is first evaluated. Pairs have one node each, shared by every parent.
Node* child_for_word(Word w) {
  if (w == 0) return &nil_node;
  if (w < 0) {
    Node* c = new_node(w, kDecode);
    if (fits_pure(w, kMaxPureLevels)) decode_node(c);
    return c;
  }
  if (w >= kPairIndexLimit) return new_node(w, kGeneric);
  Node*& slot = node_of[w];
  if (slot == nullptr) {
    slot = new_node(w, kDecode);
    if (w < node_of_low) node_of_low = w;
    if (w > node_of_high) node_of_high = w;
  }
  if (slot->kind == kDecode && fits_pure(w, kMaxPureLevels)) decode_node(slot);
  return slot;
}

// A leaf (get, lit, str, ld or nil) as an operand inlined into its parent;
// false for anything else. Marks the head word of a leaf pair.
bool leaf_of(Word w, Leaf* leaf, Word* constant, bool* is_constant) {
  Word head;
  if (w == 0) {
    head = make_instruction(OpLit, 0);
  } else if (w < 0) {
    head = w;
  } else {
    if (!in_pair_range(w)) return false;
    head = Memory[w];
  }
  int opcode = opcode_of(head);
  Word operand = operand_of(head);
  switch (opcode) {
    case OpGet:
      leaf->off = operand;
      leaf->ptr = nullptr;
      *is_constant = false;
      break;
    case OpLit:
    case OpStr:
      *constant = operand;
      leaf->ptr = constant;
      *is_constant = true;
      break;
    case OpLd:
      if (operand >= kMemoryWords) return false;
      leaf->ptr = &Memory[operand];
      *is_constant = true;
      break;
    default:
      return false;
  }
  if (w > 0) mark_code_word(w);
  return true;
}

// Decodes a pure expression (fits_pure holds for n->word).
void decode_pure(Node* n) {
  Word w = n->word;
  set_kind(n, kPure);
  bool constant = false;
  if (leaf_of(w, &n->la, &n->ka, &constant)) {
    n->pure = constant ? kPureConstant : kPureFrame;
    n->imm = n->la.off;
    n->steps = 1;
    return;
  }
  Word head = 0;
  Word args = 0;
  peek_word(w, &head, &args);
  if (w > 0) mark_pair(w);
  n->args = args;
  int opcode = opcode_of(head);
  n->op = static_cast<std::uint8_t>(opcode);
  n->imm = operand_of(head);
  Word elements[2] = {0, 0};
  read_elements(args, 2, elements);
  bool first_constant = false;
  bool second_constant = false;
  if (opcode == OpLdx || opcode == OpLdy) {
    // `fused` tells a constant leaf index from a frame one.
    if (leaf_of(elements[0], &n->la, &n->ka, &first_constant)) {
      n->pure = opcode == OpLdx ? kPureIndexFrameLeaf : kPureIndexGlobalLeaf;
      n->fused = first_constant;
      n->steps = 2;
      return;
    }
    n->pure = opcode == OpLdx ? kPureIndexFrame : kPureIndexGlobal;
    n->c[0] = child_for_word(elements[0]);
    n->steps = 1 + n->c[0]->steps;
    return;
  }
  bool first_leaf = leaf_of(elements[0], &n->la, &n->ka, &first_constant);
  bool second_leaf = leaf_of(elements[1], &n->lb, &n->kb, &second_constant);
  int index = operator_index(opcode);
  if (first_leaf && second_leaf) {
    n->pure = static_cast<std::uint8_t>(kPureLeafPairs + 4 * index + (first_constant ? 2 : 0) +
                                        (second_constant ? 1 : 0));
    n->steps = 3;
    return;
  }
  int shape = kTreeTree;
  if (first_leaf) {
    shape = first_constant ? kConstantTree : kFrameTree;
  } else if (second_leaf) {
    shape = second_constant ? kTreeConstant : kTreeFrame;
  }
  n->pure = static_cast<std::uint8_t>(kPureTrees + 5 * index + shape);
  n->c[0] = first_leaf ? nullptr : child_for_word(elements[0]);
  n->c[1] = second_leaf ? nullptr : child_for_word(elements[1]);
  n->steps = 1 + (first_leaf ? 1 : n->c[0]->steps) + (second_leaf ? 1 : n->c[1]->steps);
}

// Gives node n the elements of the list at `args` as its children; false
// when the list cannot be decoded or the pools are full.
bool decode_list(Node* n, Word args) {
  int count = read_list(args, kMaxListLength, nullptr);
  if (count < 0 || !room_for(std::int64_t{count} * kNodesPerChild + 16, count)) return false;
  n->list = &list_pool[list_used];
  n->cells = &cell_pool[list_used];
  list_used += count;
  read_list(args, count, n->cells);
  n->count = count;
  for (int k = 0; k < count; ++k) n->list[k] = child_for_word(Memory[n->cells[k]]);
  return true;
}

// The callee of a call to `target`, when it is a fun pair whose body list is
// readable: its header operand, its body list and the body's node.
bool decode_callee(Word target, Word* header, Word* body_list, Node** body) {
  if (!in_pair_range(target)) return false;
  Word head = Memory[target];
  if (opcode_of(head) != OpFun) return false;
  Word list = Memory[target + 1];
  if (list != 0 && !in_pair_range(list)) return false;
  mark_pair(target);
  if (list != 0) mark_code_word(list);
  *header = operand_of(head);
  *body_list = list;
  *body = list == 0 ? &nil_node : child_for_word(Memory[list]);
  return true;
}

void decode_call(Node* n, Word target, Word args) {
  if (!decode_list(n, args)) {
    set_kind(n, kGeneric);
    return;
  }
  bool all_pure = true;
  std::int32_t steps = 2;
  for (int k = 0; k < n->count; ++k) {
    all_pure = all_pure && is_pure(n->list[k]);
    if (is_pure(n->list[k])) steps += n->list[k]->steps;
  }
  n->imm = target;
  n->fused = decode_callee(target, &n->imm2, &n->aux, &n->c[0]);
  if (!n->fused) {
    n->c[1] = target == 0                ? &nil_node
              : target < kPairIndexLimit ? child_for_word(target)
                                         : new_node(target, kGeneric);
  }
  if (n->fused && all_pure) {
    set_kind(n, kCallPure);
    n->steps = steps;
  } else {
    set_kind(n, kCallArgs);
    n->steps = 1;
  }
}

// Flags the while n (a pure condition) `fused` when its body is a loop body
// (is_loop_body), with aux the most evaluations one iteration counts: the
// condition, the do and the longest way through each statement.
void decode_loop(Node* n) {
  Node* body = n->c[1];
  decode_loop_part(body);
  if (body->kind == kDo || body->kind == kDoSimple) {
    for (int k = 0; k < body->count; ++k) decode_loop_part(body->list[k]);
  }
  if (!is_loop_body(body)) return;
  std::int64_t most = n->c[0]->steps + 1;
  for (int k = 0; k < body->count; ++k) most += loop_statement_steps(body->list[k]);
  n->fused = true;
  n->aux = static_cast<Word>(most);
}

void decode_node(Node* n) {
  Word w = n->word;
  // Until its kind is known the node reads as generic, so that a cycle of
  // statements back to it does not decode it again.
  set_kind(n, kGeneric);
  if (!room_for(3 * kNodesPerChild + 16, 0)) return;
  if (fits_pure(w, kMaxPureLevels)) {
    decode_pure(n);
    return;
  }
  Word head = 0;
  Word args = 0;
  if (!peek_word(w, &head, &args)) {
    set_kind(n, kGeneric);
    return;
  }
  if (w > 0) mark_pair(w);
  n->args = args;
  int opcode = opcode_of(head);
  Word operand = operand_of(head);
  n->imm = operand;
  Word e[3] = {0, 0, 0};
  switch (opcode) {
    case OpIf:
      if (!read_elements(args, 3, e)) break;
      n->c[0] = child_for_word(e[0]);
      n->c[1] = child_for_word(e[1]);
      n->c[2] = child_for_word(e[2]);
      if (is_pure(n->c[0])) {
        set_kind(n, kIfPure);
        n->steps = 1 + n->c[0]->steps;
      } else {
        set_kind(n, kIfNode);
        n->steps = 1;
      }
      return;
    case OpWhile:
      if (!read_elements(args, 2, e)) break;
      n->c[0] = child_for_word(e[0]);
      n->c[1] = child_for_word(e[1]);
      set_kind(n, is_pure(n->c[0]) ? kWhilePure : kWhileNode);
      n->steps = 1;
      if (n->kind == kWhilePure) decode_loop(n);
      return;
    case OpDo: {
      if (!decode_list(n, args)) break;
      // Statements among the elements are decoded now, so that the do can
      // tell whether they all run in place.
      bool simple = true;
      for (int k = 0; k < n->count; ++k) {
        decode_statement(n->list[k]);
        simple = simple && is_simple_statement(n->list[k]);
      }
      set_kind(n, simple ? kDoSimple : kDo);
      n->steps = 1;
      return;
    }
    case OpNew:
    case OpSys:
      if (!read_elements(args, 1, e)) break;
      n->c[0] = child_for_word(e[0]);
      set_kind(n, opcode == OpNew ? kNew : kSys);
      n->steps = 1 + (is_pure(n->c[0]) ? n->c[0]->steps : 0);
      return;
    case OpPut:
    case OpSt:
      if (opcode == OpSt && operand >= kMemoryWords) break;
      if (!read_elements(args, 1, e)) break;
      n->op = opcode == OpSt;
      n->c[0] = child_for_word(e[0]);
      if (is_pure(n->c[0])) {
        set_kind(n, kStorePure);
        n->steps = 1 + n->c[0]->steps;
      } else {
        set_kind(n, kStoreNode);
        n->steps = 1;
      }
      return;
    case OpStx:
    case OpSty:
      if (opcode == OpSty && operand >= kMemoryWords) break;
      if (!read_elements(args, 2, e)) break;
      n->op = opcode == OpSty;
      n->c[0] = child_for_word(e[0]);
      n->c[1] = child_for_word(e[1]);
      if (is_pure(n->c[0]) && is_pure(n->c[1])) {
        set_kind(n, kIndexedStorePure);
        n->steps = 1 + n->c[0]->steps + n->c[1]->steps;
      } else {
        set_kind(n, kIndexedStore);
        n->steps = 1 + (is_pure(n->c[0]) ? n->c[0]->steps : 0);
      }
      return;
    case OpLdx:
    case OpLdy:
      if (opcode == OpLdy && operand >= kMemoryWords) break;
      if (!read_elements(args, 1, e)) break;
      n->op = opcode == OpLdy;
      n->c[0] = child_for_word(e[0]);
      set_kind(n, kIndexedLoadNode);
      n->steps = 1;
      return;
    case OpCall:
      decode_call(n, operand, args);
      return;
    case OpFun: {
      if (args != 0 && !in_pair_range(args)) break;
      if (args != 0) mark_code_word(args);
      n->imm2 = operand;
      n->aux = args;
      n->c[0] = args == 0 ? &nil_node : child_for_word(Memory[args]);
      set_kind(n, kFun);
      n->steps = 1;
      return;
    }
    default:
      if (operator_index(opcode) < 0) break;
      if (!read_elements(args, 2, e)) break;
      n->op = static_cast<std::uint8_t>(opcode);
      n->c[0] = child_for_word(e[0]);
      n->c[1] = child_for_word(e[1]);
      if (is_pure(n->c[0])) {
        set_kind(n, kBinPureNode);
        n->steps = 1 + n->c[0]->steps;
      } else {
        set_kind(n, is_pure(n->c[1]) ? kBinNodePure : kBinNodeNode);
        n->steps = 1;
      }
      return;
  }
  set_kind(n, kGeneric);
}

// ---------------------------------------------------------------------------
// Finishing an evaluation the way `evaluate` does, on the machine's globals.
// `dep` is the depth of the node's parent, as in the frames.

Word ref_at(Word w, int active) {
  eval_depth = active;
  return evaluate(w);
}

Word apply_reference(int opcode, Word a, Word b) {
  if (opcode == OpDiv && b == 0) fatal_error("division by zero");
  return apply_operator(opcode, a, b, step_counter);
}

Word rem_if(const Node* n, Word c, int dep) {
  return ref_at(c != 0 ? second_of(n->args) : third_of(n->args), dep + 1);
}

// A while loop from its condition on, with r the last body value.
Word rem_while(const Node* n, Word r, int dep) {
  for (;;) {
    if (ref_at(first_of(n->args), dep + 1) == 0) return r;
    r = ref_at(second_of(n->args), dep + 1);
  }
}

Word rem_while_after_cond(const Node* n, Word c, Word r, int dep) {
  if (c == 0) return r;
  return rem_while(n, ref_at(second_of(n->args), dep + 1), dep);
}

// A do from element i on, with r the value so far.
Word rem_do_from(const Node* n, int i, Word r, int dep) {
  for (Word p = n->cells[i]; p != 0; p = tail_of(p)) r = ref_at(head_of(p), dep + 1);
  return r;
}

// A do after element i gave r.
Word rem_do(const Node* n, int i, Word r, int dep) {
  for (Word p = tail_of(n->cells[i]); p != 0; p = tail_of(p)) r = ref_at(head_of(p), dep + 1);
  return r;
}

// An operator whose first operand gave a.
Word rem_operator(const Node* n, Word a, int dep) {
  Word b = ref_at(second_of(n->args), dep + 1);
  return apply_reference(n->op, a, b);
}

// A call from the argument in list cell p on (p = 0: no more arguments).
Word rem_call_from(const Node* n, Word p, int dep) {
  for (; p != 0; p = tail_of(p)) push_word(ref_at(head_of(p), dep + 1));
  return ref_at(n->imm, dep + 1);
}

// The rest of a function after its frame was built; `active` is the fun's
// own depth.
Word rem_fun_body(const Node* n, int active) {
  Word r = ref_at(first_of(n->aux), active);
  SP = wrap_sub(FP, n->imm2 & 0xFF);
  FP = memory_at(FP);
  return r;
}

// stx / sty after the index gave i.
Word rem_indexed_store(const Node* n, Word i, int dep) {
  Word v = ref_at(second_of(n->args), dep + 1);
  Word block = n->op != 0 ? memory_at(n->imm) : memory_at(std::int64_t{FP} - n->imm);
  store_word(std::int64_t{block} + i, v);
  return v;
}

// ---------------------------------------------------------------------------
// Loops of simple statements.

// Runs a simple statement (is_simple_statement) that begins after `steps`
// evaluations, counting its own, and returns its value.
[[gnu::always_inline]] inline Word run_simple(const Node* e, Word fp, std::int64_t& steps) {
  switch (e->kind) {
    case kPure: {
      Word v = pure_value(e, fp, steps);
      steps += e->steps;
      return v;
    }
    case kStorePure: {
      Word v = pure_value(e->c[0], fp, steps + 1);
      steps += e->steps;
      std::int64_t index = e->op != 0 ? std::int64_t{e->imm} : std::int64_t{fp} - e->imm;
      checked_store(index, v, steps);
      return v;
    }
    case kIndexedStorePure: {
      Word i = pure_value(e->c[0], fp, steps + 1);
      Word v = pure_value(e->c[1], fp, steps + 1 + e->c[0]->steps);
      steps += e->steps;
      Word block = e->op != 0 ? Memory[e->imm] : frame_load(fp, e->imm, steps);
      checked_store(std::int64_t{block} + i, v, steps);
      return v;
    }
    default: {  // system call 1 or 2
      Word v = pure_value(e->c[0], fp, steps + 1);
      steps += e->steps;
      if (e->imm == 1) {
        print_number(v);
      } else {
        print_char(static_cast<char>(v & 0xFF));
      }
      return 0;
    }
  }
}

// Where run_loop stopped: the count so far, the last body value, and after a
// store into decoded code, the statement that made it and its value.
struct LoopState {
  std::int64_t steps;
  Word r;
  int k;
  Word v;
};

enum LoopExit { kLoopDone, kLoopLimit, kLoopWritten };

// Runs whole iterations of the while n (flagged `fused` by decode_loop) for
// as long as a whole iteration fits below `stop`. kLoopDone: the condition
// gave 0, s->r is the while's value. kLoopLimit: s->steps is where the next
// test of the condition begins. kLoopWritten: statement s->k of the body gave
// s->v and wrote into decoded code. It is a function of its own so that its
// registers do not weigh on the main loop.
[[gnu::noinline]] int run_loop(const Node* n, Word fp, std::int64_t stop, LoopState* s) {
  const Node* cond = n->c[0];
  Node* const* list = n->c[1]->list;
  const int count = n->c[1]->count;
  const std::int64_t last = stop - n->aux;
  std::int64_t steps = s->steps;
  Word r = s->r;
  for (;;) {
    if (steps > last) {
      s->steps = steps;
      s->r = r;
      return kLoopLimit;
    }
    Word c = pure_value(cond, fp, steps);
    steps += cond->steps;
    if (c == 0) {
      s->steps = steps;
      s->r = r;
      return kLoopDone;
    }
    steps += 1;  // the do
    Word v = 0;
    for (int k = 0; k < count; ++k) {
      const Node* e = list[k];
      if (e->kind == kIfPure) {
        Word t = pure_value(e->c[0], fp, steps + 1);
        steps += e->steps;
        v = run_simple(t != 0 ? e->c[1] : e->c[2], fp, steps);
      } else {
        v = run_simple(e, fp, steps);
      }
      if (code_written) {
        s->steps = steps;
        s->k = k;
        s->v = v;
        return kLoopWritten;
      }
    }
    r = v;
  }
}

// ---------------------------------------------------------------------------
// The evaluation loop.

Word interpret(Word entry) {
  // The handler of each kind as a node, and as a statement run in place.
  static const void* handlers[kNodeKindCount];
  static const void* inline_handlers[kNodeKindCount];
  handlers[kDecode] = &&l_decode;
  inline_handlers[kDecode] = &&l_decode;
  handlers[kGeneric] = &&l_generic;
  inline_handlers[kGeneric] = &&l_generic;
  handlers[kPure] = &&l_pure;
  inline_handlers[kPure] = &&l_in_pure;
  handlers[kIfPure] = &&l_if_pure;
  inline_handlers[kIfPure] = &&l_in_if_pure;
  handlers[kIfNode] = &&l_if_node;
  inline_handlers[kIfNode] = &&l_if_node;
  handlers[kWhilePure] = &&l_while_pure;
  inline_handlers[kWhilePure] = &&l_while_pure;
  handlers[kWhileNode] = &&l_while_node;
  inline_handlers[kWhileNode] = &&l_while_node;
  handlers[kDo] = &&l_do;
  inline_handlers[kDo] = &&l_do;
  handlers[kDoSimple] = &&l_do_simple;
  inline_handlers[kDoSimple] = &&l_do_simple;
  handlers[kBinNodeNode] = &&l_bin_node_node;
  inline_handlers[kBinNodeNode] = &&l_bin_node_node;
  handlers[kBinNodePure] = &&l_bin_node_pure;
  inline_handlers[kBinNodePure] = &&l_bin_node_pure;
  handlers[kBinPureNode] = &&l_bin_pure_node;
  inline_handlers[kBinPureNode] = &&l_bin_pure_node;
  handlers[kCallPure] = &&l_call_pure;
  inline_handlers[kCallPure] = &&l_call_pure;
  handlers[kCallArgs] = &&l_call_args;
  inline_handlers[kCallArgs] = &&l_call_args;
  handlers[kFun] = &&l_fun;
  inline_handlers[kFun] = &&l_fun;
  handlers[kStorePure] = &&l_store_pure;
  inline_handlers[kStorePure] = &&l_in_store_pure;
  handlers[kStoreNode] = &&l_store_node;
  inline_handlers[kStoreNode] = &&l_store_node;
  handlers[kIndexedStorePure] = &&l_indexed_store_pure;
  inline_handlers[kIndexedStorePure] = &&l_in_indexed_store_pure;
  handlers[kIndexedStore] = &&l_indexed_store;
  inline_handlers[kIndexedStore] = &&l_indexed_store;
  handlers[kIndexedLoadNode] = &&l_indexed_load;
  inline_handlers[kIndexedLoadNode] = &&l_indexed_load;
  handlers[kNew] = &&l_new;
  inline_handlers[kNew] = &&l_new;
  handlers[kSys] = &&l_sys;
  inline_handlers[kSys] = &&l_in_sys;
  handler_of = handlers;
  inline_handler_of = inline_handlers;

  // A fresh decoded form for every run: Memory may have changed since.
  for (int i = node_of_low; i <= node_of_high; ++i) node_of[i] = nullptr;
  node_of_low = kPairIndexLimit;
  node_of_high = -1;
  pool_used = 0;
  list_used = 0;
  clear_code_marks();
  nil_node = Node{};
  nil_node.kind = kPure;
  nil_node.entry = handlers[kPure];
  nil_node.inline_entry = inline_handlers[kPure];
  nil_node.pure = kPureConstant;
  nil_node.la.ptr = &nil_node.ka;
  nil_node.steps = 1;

  Word* const M = Memory;
  std::int64_t steps = step_counter;
  const std::int64_t stop = step_limit + 1;
  Word sp = SP;
  Word fp = FP;
  const int dep0 = eval_depth;
  int dep = dep0;
  Frame* f = frames;
  f->cont = &&l_done;
  Word val = 0;
  Node* n = child_for_word(entry);
  int fun_dep = 0;
  // Where l_inline sends the value of a statement it ran in place.
  const void* after_inline = nullptr;

#define RETURN_VALUE(v) \
  do {                  \
    val = (v);          \
    goto * f->cont;     \
  } while (0)
#define ENTER(node, d) \
  do {                 \
    n = (node);        \
    dep = (d);         \
    goto * n->entry;   \
  } while (0)
#define CHECK(k) \
  if (dep > kDepthCeiling || steps + (k) > stop) goto l_generic
#define PUSH_FRAME(label) \
  do {                    \
    ++f;                  \
    f->cont = &&label;    \
    f->n = n;             \
    f->dep = dep;         \
  } while (0)
#define SYNC_OUT() (step_counter = steps)
#define SYNC_IN()         \
  do {                    \
    steps = step_counter; \
    sp = SP;              \
    fp = FP;              \
  } while (0)
#define PUSH_VALUE(v, count, on_hit)                                  \
  do {                                                                \
    sp = wrap_add(sp, 1);                                             \
    SP = sp;                                                          \
    if (static_cast<std::uint32_t>(sp) - kStackFirst < kStackWords) { \
      M[sp] = (v);                                                    \
    } else if (push_slow(sp, (v), (count))) {                         \
      on_hit;                                                         \
    }                                                                 \
  } while (0)

  goto * n->entry;

l_done:
  step_counter = steps;
  eval_depth = dep0;
  return val;

l_decode:
  decode_node(n);
  goto * n->entry;

l_generic:
  SYNC_OUT();
  val = ref_at(n->word, dep);
  SYNC_IN();
  RETURN_VALUE(val);

// Running a node in place. INLINE(node, d, after) runs node n with parent
// depth d and sends its value to `after`, with a frame on top that is
// waiting for it: the kinds that count all of their steps on entry (pure
// expressions, their stores, system calls 1 and 2 on them, an `if` on a pure
// condition, which goes on in place with its branch) do their work right
// there; any other node is entered as usual and returns to that frame. The
// node entries of those kinds hand their value to the frame on top.
#define INLINE(node, d, after) \
  do {                         \
    n = (node);                \
    dep = (d);                 \
    after_inline = (after);    \
    goto * n->inline_entry;    \
  } while (0)
#define CHECK_INLINE() \
  if (dep > kDepthCeiling || steps + n->steps > stop) goto l_generic

l_pure:
  after_inline = f->cont;
l_in_pure:
  CHECK_INLINE();
  val = pure_value(n, fp, steps);
  steps += n->steps;
  goto* after_inline;

l_if_pure:
  after_inline = f->cont;
l_in_if_pure : {
  if (dep > kDepthCeiling || steps + n->steps > stop) goto l_generic;
  Word c = pure_value(n->c[0], fp, steps + 1);
  steps += n->steps;
  n = c != 0 ? n->c[1] : n->c[2];
  dep += 1;
  goto * n->inline_entry;
}

l_store_pure:
  after_inline = f->cont;
l_in_store_pure : {
  CHECK_INLINE();
  Word v = pure_value(n->c[0], fp, steps + 1);
  steps += n->steps;
  std::int64_t index = n->op != 0 ? std::int64_t{n->imm} : std::int64_t{fp} - n->imm;
  checked_store(index, v, steps);
  val = v;
  goto* after_inline;
}

l_indexed_store_pure:
  after_inline = f->cont;
l_in_indexed_store_pure : {
  CHECK_INLINE();
  Word i = pure_value(n->c[0], fp, steps + 1);
  Word v = pure_value(n->c[1], fp, steps + 1 + n->c[0]->steps);
  steps += n->steps;
  Word block = n->op != 0 ? M[n->imm] : frame_load(fp, n->imm, steps);
  checked_store(std::int64_t{block} + i, v, steps);
  val = v;
  goto* after_inline;
}

l_in_sys:
  if (!is_pure(n->c[0]) || (n->imm != 1 && n->imm != 2)) goto * n->entry;
  CHECK_INLINE();
  val = pure_value(n->c[0], fp, steps + 1);
  steps += n->steps;
  if (n->imm == 1) {
    print_number(val);
  } else {
    print_char(static_cast<char>(val & 0xFF));
  }
  val = 0;
  goto* after_inline;

l_if_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_if_node_cond);
  ENTER(n->c[0], dep + 1);
l_if_node_cond:
  n = f->n;
  dep = f->dep;
  --f;
  if (code_written) {
    SYNC_OUT();
    val = rem_if(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  INLINE(val != 0 ? n->c[1] : n->c[2], dep + 1, f->cont);

l_while_pure:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_while_pure_body);
  f->r = 0;
  // A body of loop statements nests one level more than a do of simple
  // statements (an if around a store), so it needs one level more room.
  if (n->fused && dep < kDepthCeiling) {
    LoopState ls{steps, 0, 0, 0};
    int how = run_loop(n, fp, stop, &ls);
    steps = ls.steps;
    f->r = ls.r;
    if (how == kLoopDone) {
      val = ls.r;
      --f;
      RETURN_VALUE(val);
    }
    if (how == kLoopWritten) {
      SYNC_OUT();
      val = rem_do(n->c[1], ls.k, ls.v, dep + 1);
      SYNC_IN();
      goto l_while_pure_body;
    }
  }
  goto l_while_pure_test;
l_while_pure_body:
  n = f->n;
  dep = f->dep;
  f->r = val;
  if (code_written) goto l_while_rest;
l_while_pure_test : {
  const Node* cond = n->c[0];
  if (steps + cond->steps > stop) goto l_while_rest;
  Word c = pure_value(cond, fp, steps);
  steps += cond->steps;
  if (c == 0) {
    val = f->r;
    --f;
    RETURN_VALUE(val);
  }
  INLINE(n->c[1], dep + 1, &&l_while_pure_body);
}
l_while_rest : {
  Word r = f->r;
  --f;
  SYNC_OUT();
  val = rem_while(n, r, dep);
  SYNC_IN();
  RETURN_VALUE(val);
}

l_while_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_while_node_cond);
  f->r = 0;
  ENTER(n->c[0], dep + 1);
l_while_node_cond:
  n = f->n;
  dep = f->dep;
  if (code_written) {
    Word r = f->r;
    --f;
    SYNC_OUT();
    val = rem_while_after_cond(n, val, r, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  if (val == 0) {
    val = f->r;
    --f;
    RETURN_VALUE(val);
  }
  f->cont = &&l_while_node_body;
  INLINE(n->c[1], dep + 1, &&l_while_node_body);
l_while_node_body:
  n = f->n;
  dep = f->dep;
  f->r = val;
  if (code_written) goto l_while_rest;
  f->cont = &&l_while_node_cond;
  ENTER(n->c[0], dep + 1);

l_do:
  CHECK(1);
  steps += 1;
  if (n->count == 0) RETURN_VALUE(0);
  PUSH_FRAME(l_do_next);
  f->i = 0;
  INLINE(n->list[0], dep + 1, &&l_do_next);
l_do_next : {
  n = f->n;
  dep = f->dep;
  int i = f->i;
  if (code_written) {
    --f;
    SYNC_OUT();
    val = rem_do(n, i, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  ++i;
  if (i == n->count) {
    --f;
    RETURN_VALUE(val);
  }
  f->i = i;
  INLINE(n->list[i], dep + 1, &&l_do_next);
}

l_do_simple : {
  CHECK(1);
  steps += 1;
  Word v = 0;
  for (int k = 0; k < n->count; ++k) {
    const Node* e = n->list[k];
    // The do's own depth leaves room for every element's inline levels.
    if (steps + e->steps > stop) {
      SYNC_OUT();
      val = rem_do_from(n, k, v, dep);
      SYNC_IN();
      RETURN_VALUE(val);
    }
    switch (e->kind) {
      case kPure:
        v = pure_value(e, fp, steps);
        steps += e->steps;
        break;
      case kStorePure: {
        v = pure_value(e->c[0], fp, steps + 1);
        steps += e->steps;
        std::int64_t index = e->op != 0 ? std::int64_t{e->imm} : std::int64_t{fp} - e->imm;
        checked_store(index, v, steps);
        break;
      }
      case kIndexedStorePure: {
        Word i = pure_value(e->c[0], fp, steps + 1);
        v = pure_value(e->c[1], fp, steps + 1 + e->c[0]->steps);
        steps += e->steps;
        Word block = e->op != 0 ? M[e->imm] : frame_load(fp, e->imm, steps);
        checked_store(std::int64_t{block} + i, v, steps);
        break;
      }
      default:  // system call 1 or 2
        v = pure_value(e->c[0], fp, steps + 1);
        steps += e->steps;
        if (e->imm == 1) {
          print_number(v);
        } else {
          print_char(static_cast<char>(v & 0xFF));
        }
        v = 0;
        break;
    }
    if (code_written) {
      SYNC_OUT();
      val = rem_do(n, k, v, dep);
      SYNC_IN();
      RETURN_VALUE(val);
    }
  }
  RETURN_VALUE(v);
}

l_bin_node_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_bin_node_node_first);
  ENTER(n->c[0], dep + 1);
l_bin_node_node_first:
  n = f->n;
  dep = f->dep;
  if (code_written) {
    --f;
    SYNC_OUT();
    val = rem_operator(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  f->a = val;
  f->cont = &&l_bin_second;
  ENTER(n->c[1], dep + 1);
l_bin_second : {
  n = f->n;
  Word a = f->a;
  --f;
  RETURN_VALUE(apply_operator(n->op, a, val, steps));
}

l_bin_node_pure:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_bin_node_pure_first);
  ENTER(n->c[0], dep + 1);
l_bin_node_pure_first : {
  n = f->n;
  dep = f->dep;
  --f;
  const Node* second = n->c[1];
  if (code_written || steps + second->steps > stop) {
    SYNC_OUT();
    val = rem_operator(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  Word b = pure_value(second, fp, steps);
  steps += second->steps;
  RETURN_VALUE(apply_operator(n->op, val, b, steps));
}

l_bin_pure_node : {
  CHECK(n->steps);
  Word a = pure_value(n->c[0], fp, steps + 1);
  steps += n->steps;
  PUSH_FRAME(l_bin_second);
  f->a = a;
  ENTER(n->c[1], dep + 1);
}

l_call_pure : {
  CHECK(n->steps);
  steps += 1;
  for (int k = 0; k < n->count; ++k) {
    const Node* a = n->list[k];
    Word v = pure_value(a, fp, steps);
    steps += a->steps;
    PUSH_VALUE(v, steps, {
      SYNC_OUT();
      val = rem_call_from(n, tail_of(n->cells[k]), dep);
      SYNC_IN();
      RETURN_VALUE(val);
    });
  }
  steps += 1;
  fun_dep = dep + 2;
  goto l_fun_frame;
}

l_call_args:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_call_arg_done);
  f->i = 0;
  goto l_call_arg_next;
l_call_arg_done:
  n = f->n;
  dep = f->dep;
  PUSH_VALUE(val, steps, goto l_call_args_rest);
  if (code_written) goto l_call_args_rest;
  ++f->i;
l_call_arg_next : {
  int i = f->i;
  if (i == n->count) goto l_call_target;
  Node* a = n->list[i];
  if (!is_pure(a)) ENTER(a, dep + 1);
  if (steps + a->steps > stop) {
    --f;
    SYNC_OUT();
    val = rem_call_from(n, n->cells[i], dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  Word v = pure_value(a, fp, steps);
  steps += a->steps;
  PUSH_VALUE(v, steps, goto l_call_args_rest);
  ++f->i;
  goto l_call_arg_next;
}
l_call_args_rest : {
  // The argument f->i is on the stack; the code may have changed.
  int i = f->i;
  --f;
  SYNC_OUT();
  val = rem_call_from(n, tail_of(n->cells[i]), dep);
  SYNC_IN();
  RETURN_VALUE(val);
}
l_call_target:
  --f;
  if (!n->fused) ENTER(n->c[1], dep + 1);
  if (steps + 1 > stop) {
    SYNC_OUT();
    val = ref_at(n->imm, dep + 1);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  steps += 1;
  fun_dep = dep + 2;
  goto l_fun_frame;

l_fun:
  CHECK(1);
  steps += 1;
  fun_dep = dep + 1;
  goto l_fun_frame;

l_fun_frame : {
  // n holds the header (imm2), the body list (aux) and the body (c[0]);
  // fun_dep is the depth of the fun evaluation.
  Word header = n->imm2;
  std::int64_t saved = std::int64_t{sp} + (header >> 8);
  if (static_cast<std::uint64_t>(saved - kStackFirst) < kStackWords) {
    M[saved] = fp;
  } else if (frame_slow(saved, fp, steps)) {
    fp = static_cast<Word>(saved);
    sp = fp;
    FP = fp;
    SP = sp;
    SYNC_OUT();
    val = rem_fun_body(n, fun_dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  fp = static_cast<Word>(saved);
  sp = fp;
  FP = fp;
  SP = sp;
  PUSH_FRAME(l_fun_return);
  f->a = header & 0xFF;
  INLINE(n->c[0], fun_dep, &&l_fun_return);
}
l_fun_return : {
  Word low = f->a;
  --f;
  sp = wrap_sub(fp, low);
  SP = sp;
  if (static_cast<std::uint32_t>(fp) >= static_cast<std::uint32_t>(kMemoryWords)) {
    fault_at(kOutOfBound, steps);
  }
  fp = M[fp];
  FP = fp;
  RETURN_VALUE(val);
}

l_store_node:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_store_node_value);
  ENTER(n->c[0], dep + 1);
l_store_node_value : {
  n = f->n;
  --f;
  std::int64_t index = n->op != 0 ? std::int64_t{n->imm} : std::int64_t{fp} - n->imm;
  checked_store(index, val, steps);
  RETURN_VALUE(val);
}

l_indexed_store:
  CHECK(n->steps);
  if (is_pure(n->c[0])) {
    Word i = pure_value(n->c[0], fp, steps + 1);
    steps += n->steps;
    PUSH_FRAME(l_indexed_store_index);
    val = i;
    goto l_indexed_store_second;
  }
  steps += 1;
  PUSH_FRAME(l_indexed_store_index);
  ENTER(n->c[0], dep + 1);
l_indexed_store_index:
  n = f->n;
  dep = f->dep;
  if (code_written) {
    --f;
    SYNC_OUT();
    val = rem_indexed_store(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
l_indexed_store_second : {
  // val is the index; the frame is on top.
  f->a = val;
  const Node* second = n->c[1];
  if (!is_pure(second)) {
    f->cont = &&l_indexed_store_value;
    ENTER(n->c[1], dep + 1);
  }
  if (steps + second->steps > stop) {
    --f;
    SYNC_OUT();
    val = rem_indexed_store(n, val, dep);
    SYNC_IN();
    RETURN_VALUE(val);
  }
  val = pure_value(second, fp, steps);
  steps += second->steps;
}
l_indexed_store_value : {
  n = f->n;
  Word i = f->a;
  --f;
  Word block = n->op != 0 ? M[n->imm] : frame_load(fp, n->imm, steps);
  checked_store(std::int64_t{block} + i, val, steps);
  RETURN_VALUE(val);
}

l_indexed_load:
  CHECK(1);
  steps += 1;
  PUSH_FRAME(l_indexed_load_index);
  ENTER(n->c[0], dep + 1);
l_indexed_load_index : {
  n = f->n;
  --f;
  Word block = n->op != 0 ? M[n->imm] : frame_load(fp, n->imm, steps);
  RETURN_VALUE(checked_load(std::int64_t{block} + val, steps));
}

l_new:
  CHECK(n->steps);
  if (is_pure(n->c[0])) {
    val = pure_value(n->c[0], fp, steps + 1);
    steps += n->steps;
    goto l_new_value;
  }
  steps += 1;
  PUSH_FRAME(l_new_node_value);
  ENTER(n->c[0], dep + 1);
l_new_node_value:
  --f;
l_new_value : {
  if (heap_top >= kHeapLimit) fault_at("out of memory", steps);
  Word block = heap_top;
  heap_top = wrap_add(heap_top, val);
  RETURN_VALUE(block);
}

l_sys:
  CHECK(n->steps);
  if (is_pure(n->c[0])) {
    val = pure_value(n->c[0], fp, steps + 1);
    steps += n->steps;
    goto l_sys_value;
  }
  steps += 1;
  PUSH_FRAME(l_sys_node_value);
  ENTER(n->c[0], dep + 1);
l_sys_node_value:
  n = f->n;
  --f;
l_sys_value:
  switch (n->imm) {
    case 1:
      print_number(val);
      RETURN_VALUE(0);
    case 2:
      print_char(static_cast<char>(val & 0xFF));
      RETURN_VALUE(0);
    case 9:
      RETURN_VALUE(heap_top);
    default:
      SYNC_OUT();
      val = system_call_action(n->imm, val);
      SYNC_IN();
      RETURN_VALUE(val);
  }

#undef RETURN_VALUE
#undef ENTER
#undef CHECK
#undef PUSH_FRAME
#undef SYNC_OUT
#undef SYNC_IN
#undef PUSH_VALUE
#undef INLINE
#undef CHECK_INLINE
}

}  // namespace

// The flat evaluator has taken over; the node form below goes once the
// simulator's restructuring has landed.
Word evaluate_fast(Word entry) { return evaluate_flat(entry); }
Word evaluate_nodes(Word entry) { return interpret(entry); }

Word run_program(Word entry) {
  return selected_evaluator == EvaluatorKind::Fast ? evaluate_fast(entry) : evaluate(entry);
}

}  // namespace varlok::simulator
