// The decoder (see fast_decoder.h). It reads Memory directly, never through
// the checked accessors: every index it follows is tested first, and a shape
// it cannot read without a fault is left to the reference walk, which reports
// the fault at the right evaluation.

#include "simulator/fast_decoder.h"

#include <cstdint>

#include "common/word.h"
#include "simulator/machine.h"
#include "simulator/system_calls.h"

namespace varlok::simulator::fast {

namespace {

Node pool[kPoolNodes];
int pool_used = 0;
Node* list_pool[kPoolListEntries];
Word cell_pool[kPoolListEntries];
int list_used = 0;
Node* node_of[kPairIndexLimit];
int node_of_low = kPairIndexLimit;
int node_of_high = -1;
Node nil_node;
Handlers handlers;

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
      if (!is_operator(opcode)) return false;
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
  n->entry = handlers.entry[kind];
  n->in_place_entry = handlers.in_place[kind];
  return n;
}

void set_kind(Node* n, NodeKind kind) {
  n->kind = kind;
  n->entry = handlers.entry[kind];
  n->in_place_entry = handlers.in_place[kind];
}

// A statement a loop of in-place statements may hold: an in-place statement,
// or an if on a pure condition whose branches are in-place statements.
bool is_loop_statement(const Node* n) {
  if (runs_in_place(n)) return true;
  return n->kind == kIfPure && runs_in_place(n->second) && runs_in_place(n->third);
}

// The most evaluations one loop statement may count.
std::int64_t loop_statement_steps(const Node* n) {
  if (n->kind != kIfPure) return n->steps;
  return n->steps + (n->second->steps > n->third->steps ? n->second->steps : n->third->steps);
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
  if (class_of(opcode) == OpcodeClass::Store || opcode == OpSys) {
    ++statement_nesting;
    decode_node(n);
    --statement_nesting;
  }
}

// Decodes n now when it is a do, an if or a statement whose node is not built
// yet, so that a while can tell whether its body is a loop of in-place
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
    decode_statement(n->second);
    decode_statement(n->third);
  }
  --statement_nesting;
}

}  // namespace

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

namespace {

// A leaf (get, lit, str, ld or nil) as an operand inlined into its parent;
// false for anything else. Marks the head word of a leaf pair.
bool leaf_of(Word w, Leaf* leaf, bool* is_constant) {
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
      leaf->distance = operand;
      leaf->ptr = nullptr;
      *is_constant = false;
      break;
    case OpLit:
    case OpStr:
      leaf->value = operand;
      leaf->ptr = &leaf->value;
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
  if (leaf_of(w, &n->leaf_a, &constant)) {
    n->pure_kind = constant ? kPureConstant : kPureFrame;
    n->operand = n->leaf_a.distance;
    n->steps = 1;
    return;
  }
  Word head = 0;
  Word args = 0;
  peek_word(w, &head, &args);
  if (w > 0) mark_pair(w);
  n->args = args;
  int opcode = opcode_of(head);
  n->opcode = static_cast<std::uint8_t>(opcode);
  n->operand = operand_of(head);
  Word elements[2] = {0, 0};
  read_elements(args, 2, elements);
  bool first_constant = false;
  bool second_constant = false;
  if (opcode == OpLdx || opcode == OpLdy) {
    if (leaf_of(elements[0], &n->leaf_a, &first_constant)) {
      n->pure_kind = opcode == OpLdx ? kPureIndexFrameLeaf : kPureIndexGlobalLeaf;
      n->leaf_constant = first_constant;
      n->steps = 2;
      return;
    }
    n->pure_kind = opcode == OpLdx ? kPureIndexFrame : kPureIndexGlobal;
    n->first = child_for_word(elements[0]);
    n->steps = 1 + n->first->steps;
    return;
  }
  bool first_leaf = leaf_of(elements[0], &n->leaf_a, &first_constant);
  bool second_leaf = leaf_of(elements[1], &n->leaf_b, &second_constant);
  if (first_leaf && second_leaf) {
    n->pure_kind =
        static_cast<std::uint8_t>(leaf_pair_kind(opcode, first_constant, second_constant));
    n->steps = 3;
    return;
  }
  TreeShape shape = kTreeTree;
  if (first_leaf) {
    shape = first_constant ? kConstantTree : kFrameTree;
  } else if (second_leaf) {
    shape = second_constant ? kTreeConstant : kTreeFrame;
  }
  n->pure_kind = static_cast<std::uint8_t>(tree_kind(opcode, shape));
  n->first = first_leaf ? nullptr : child_for_word(elements[0]);
  n->second = second_leaf ? nullptr : child_for_word(elements[1]);
  n->steps = 1 + (first_leaf ? 1 : n->first->steps) + (second_leaf ? 1 : n->second->steps);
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
  n->operand = target;
  n->callee_fused = decode_callee(target, &n->header, &n->body_list, &n->body);
  if (!n->callee_fused) {
    n->callee = target == 0                ? &nil_node
                : target < kPairIndexLimit ? child_for_word(target)
                                           : new_node(target, kGeneric);
  }
  if (n->callee_fused && all_pure) {
    set_kind(n, kCallPure);
    n->steps = steps;
  } else {
    set_kind(n, kCallArgs);
    n->steps = 1;
  }
}

// Flags the while n (a pure condition) loop_fused when its body is a loop
// body (is_loop_body), with iteration_steps the most evaluations one iteration counts: the
// condition, the do and the longest way through each statement.
void decode_loop(Node* n) {
  Node* body = n->second;
  decode_loop_part(body);
  if (body->kind == kDo || body->kind == kDoSimple) {
    for (int k = 0; k < body->count; ++k) decode_loop_part(body->list[k]);
  }
  if (!is_loop_body(body)) return;
  std::int64_t most = n->first->steps + 1;
  for (int k = 0; k < body->count; ++k) most += loop_statement_steps(body->list[k]);
  n->loop_fused = true;
  n->iteration_steps = static_cast<Word>(most);
}

}  // namespace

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
  n->operand = operand;
  Word e[3] = {0, 0, 0};
  switch (opcode) {
    case OpIf:
      if (!read_elements(args, 3, e)) break;
      n->first = child_for_word(e[0]);
      n->second = child_for_word(e[1]);
      n->third = child_for_word(e[2]);
      if (is_pure(n->first)) {
        set_kind(n, kIfPure);
        n->steps = 1 + n->first->steps;
      } else {
        set_kind(n, kIfNode);
        n->steps = 1;
      }
      return;
    case OpWhile:
      if (!read_elements(args, 2, e)) break;
      n->first = child_for_word(e[0]);
      n->second = child_for_word(e[1]);
      set_kind(n, is_pure(n->first) ? kWhilePure : kWhileNode);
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
        simple = simple && runs_in_place(n->list[k]);
      }
      set_kind(n, simple ? kDoSimple : kDo);
      n->steps = 1;
      return;
    }
    case OpNew:
    case OpSys:
      if (!read_elements(args, 1, e)) break;
      n->first = child_for_word(e[0]);
      if (opcode == OpNew) {
        set_kind(n, kNew);
      } else {
        set_kind(n, is_pure(n->first) && is_print_call(operand) ? kSysPrint : kSys);
      }
      n->steps = 1 + (is_pure(n->first) ? n->first->steps : 0);
      return;
    case OpPut:
    case OpSt:
      if (opcode == OpSt && operand >= kMemoryWords) break;
      if (!read_elements(args, 1, e)) break;
      n->global = opcode == OpSt;
      n->first = child_for_word(e[0]);
      if (is_pure(n->first)) {
        set_kind(n, kStorePure);
        n->steps = 1 + n->first->steps;
      } else {
        set_kind(n, kStoreNode);
        n->steps = 1;
      }
      return;
    case OpStx:
    case OpSty:
      if (opcode == OpSty && operand >= kMemoryWords) break;
      if (!read_elements(args, 2, e)) break;
      n->global = opcode == OpSty;
      n->first = child_for_word(e[0]);
      n->second = child_for_word(e[1]);
      if (is_pure(n->first) && is_pure(n->second)) {
        set_kind(n, kIndexedStorePure);
        n->steps = 1 + n->first->steps + n->second->steps;
      } else {
        set_kind(n, kIndexedStore);
        n->steps = 1 + (is_pure(n->first) ? n->first->steps : 0);
      }
      return;
    case OpLdx:
    case OpLdy:
      if (opcode == OpLdy && operand >= kMemoryWords) break;
      if (!read_elements(args, 1, e)) break;
      n->global = opcode == OpLdy;
      n->first = child_for_word(e[0]);
      set_kind(n, kIndexedLoadNode);
      n->steps = 1;
      return;
    case OpCall:
      decode_call(n, operand, args);
      return;
    case OpFun: {
      if (args != 0 && !in_pair_range(args)) break;
      if (args != 0) mark_code_word(args);
      n->header = operand;
      n->body_list = args;
      n->body = args == 0 ? &nil_node : child_for_word(Memory[args]);
      set_kind(n, kFun);
      n->steps = 1;
      return;
    }
    default:
      if (!is_operator(opcode)) break;
      if (!read_elements(args, 2, e)) break;
      n->opcode = static_cast<std::uint8_t>(opcode);
      n->first = child_for_word(e[0]);
      n->second = child_for_word(e[1]);
      if (is_pure(n->first)) {
        set_kind(n, kBinPureNode);
        n->steps = 1 + n->first->steps;
      } else {
        set_kind(n, is_pure(n->second) ? kBinNodePure : kBinNodeNode);
        n->steps = 1;
      }
      return;
  }
  set_kind(n, kGeneric);
}

void reset_decoder(Handlers tables) {
  handlers = tables;
  for (int i = node_of_low; i <= node_of_high; ++i) node_of[i] = nullptr;
  node_of_low = kPairIndexLimit;
  node_of_high = -1;
  pool_used = 0;
  list_used = 0;
  clear_code_marks();
  nil_node = Node{};
  set_kind(&nil_node, kPure);
  nil_node.pure_kind = kPureConstant;
  nil_node.leaf_a.ptr = &nil_node.leaf_a.value;
  nil_node.steps = 1;
}

}  // namespace varlok::simulator::fast
