// The compiler of the fast evaluator (fast_compiler.h): turns a function's
// code tree into the flat form of fast_code.h. The interpreter only follows
// the instructions it writes.
//
// The tree is compiled in evaluation order, so the evaluations of a block are
// counted where they begin (`cur`) and each instruction knows how many came
// before it. Anything the compiler does not take on (a pair outside the pair
// range, an opcode without an operation, a word whose reading would fault, a
// function too large) becomes a kReference instruction that hands exactly
// that evaluation to the reference walk, which then does it afresh from
// Memory. A node nested deeper than kMaxNesting becomes a kNested instruction
// instead: its subtree is compiled when it is first evaluated, as code of its
// own, so that neither this compiler nor the reference walk ever follows a
// deep nest on the host's stack.
//
// Evaluation order of leaves. A leaf operand (a frame word or a global word)
// is read when the instruction that uses it runs. Where another operand that
// comes later can store into Memory (a call, a store, a system call), the
// leaf is first copied into a register, so that it keeps the value it had
// when it was evaluated.
//
// Joined instructions. Where an instruction just written is followed by one
// that only consumes its result, the two become one, through one helper
// (Compiler::join) that allows it only inside one block and with no
// evaluation between them but those the joined kind stands for
// (fast_instructions.h, column inside): an operator whose value is a call's
// argument pushes it itself, leaves pushed right after a push join it (one
// evaluation each), and a loop body that ends in the store of an operator's
// value ends in one loop step that also goes back to the loop's top. A
// joined instruction keeps the count of the first one it stands for; its
// resumption point is that of the part the reference walk would go on from
// (a push of leaves: that of its first push, the j-th two phases on).
#include "simulator/fast_compiler.h"

#include "common/fun_header.h"
#include "common/opcodes.h"
#include "common/word.h"
#include "simulator/fast_pools.h"
#include "simulator/machine.h"

namespace varlok::simulator::fast {

namespace {

// The pools hold the flat form of every function a run calls. The largest
// source holds at most 33318 nodes, a few instructions each; only object
// files whose code shares its parts come near the pools' limits, and what
// does not fit runs in the reference walk.
constexpr int kCodePool = 1 << 18;
constexpr int kSitePool = 1 << 18;
constexpr int kCellPool = 1 << 18;
constexpr int kFunctionPool = 1 << 16;
// One function's limits: beyond them the function runs in the reference walk.
constexpr int kMaxFunctionCode = 1 << 15;
constexpr int kMaxFunctionSites = 1 << 17;
// The elements of a do or a call that are compiled; a longer list runs in the
// reference walk.
constexpr int kMaxListCells = 4096;
// The least room a function's code and sites are compiled into.
constexpr int kLeastCode = 64;
constexpr int kLeastSites = 16;
// Nesting the compiler follows in one piece of code; a deeper node starts
// nested code of its own.
constexpr int kMaxNesting = 200;
// Nodes one function may compile to. A tree that shares its parts (which an
// object file can hold) may unfold to far more; such a function runs in the
// reference walk.
constexpr int kMaxFunctionNodes = 1 << 16;
// Nesting within which a pure operand is recognised.
constexpr int kMaxPureLevels = 8;

// Each pool starts with a chunk of a few dozen KiB (fast_pools.h).
ChunkPool<Insn> code_pool(1 << 10, kMaxFunctionCode, kCodePool);
ChunkPool<Site> site_pool(1 << 10, kMaxFunctionSites, kSitePool);
ChunkPool<Word> cell_pool(kMaxListCells, 1 << 16, kCellPool);
ChunkPool<Function> function_pool(1 << 8, 1 << 12, kFunctionPool);
Function* function_of[kPairIndexLimit];
Function* nested_of[kPairIndexLimit];
int function_low = kPairIndexLimit;
int function_high = -1;

bool in_pair_range(Word i) { return i > 0 && i < kPairIndexLimit; }

void mark_pair(Word p) {
  mark_code_word(p);
  mark_code_word(std::int64_t{p} + 1);
}

struct Node {
  Word head;
  Word args;
};

// Reads the head and argument list of word w as `evaluate` does, marking what
// it reads; false when that reading would fault.
bool read_node(Word w, Node* n) {
  if (w < 0) {
    *n = {w, 0};
    return true;
  }
  if (!in_pair_range(w)) return false;
  mark_pair(w);
  *n = {Memory[w], Memory[w + 1]};
  return true;
}

// The first `want` elements of a list (nil when missing), marking the cells.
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

// The element-evaluation order of a do or a call reads each cell's head and
// tail; beyond `limit` cells the list is left to the reference walk.
int read_cells(Word list, int limit, Word* cells) {
  int count = 0;
  while (list != 0) {
    if (!in_pair_range(list) || count == limit) return -1;
    mark_pair(list);
    cells[count++] = list;
    list = Memory[list + 1];
  }
  return count;
}

// The cells of the list `list`, kept in the cell pool; *count is their
// number, or -1 when the list cannot be read or does not fit.
const Word* pooled_cells(Word list, int* count) {
  static Word read[kMaxListCells];
  *count = read_cells(list, kMaxListCells, read);
  if (*count < 0) return nullptr;
  int room = 0;
  Word* cells = cell_pool.room(*count, *count, &room);
  if (room < *count) {
    *count = -1;
    return nullptr;
  }
  for (int k = 0; k < *count; ++k) cells[k] = read[k];
  cell_pool.take(*count);
  return cells;
}

int opcode_of(Word w) { return decode_word(w).opcode; }
Word operand_of(Word w) { return decode_word(w).operand; }


// Whether w compiles to instructions that store nothing and call nothing:
// leaves, operators and indexed loads on such operands. Reads without marking
// (the compilation that follows marks what it reads).
bool is_pure(Word w, int levels, Word frame_limit) {
  if (levels <= 0) return false;
  if (w == 0) return true;
  Word head = w;
  Word args = 0;
  if (w > 0) {
    if (!in_pair_range(w)) return false;
    head = Memory[w];
    args = Memory[w + 1];
  }
  int opcode = opcode_of(head);
  Word operand = operand_of(head);
  Word e[2] = {0, 0};
  auto peek = [&](int want) {
    Word list = args;
    for (int k = 0; k < want; ++k) {
      if (list == 0) continue;
      if (!in_pair_range(list)) return false;
      e[k] = Memory[list];
      list = Memory[list + 1];
    }
    return true;
  };
  switch (opcode) {
    case OpLit:
    case OpStr:
      return true;
    case OpGet:
      return operand <= frame_limit;
    case OpLd:
      return operand < kMemoryWords;
    case OpLdx:
    case OpLdy:
      if (opcode == OpLdx ? operand > frame_limit : operand >= kMemoryWords) return false;
      return peek(1) && is_pure(e[0], levels - 1, frame_limit);
    default:
      if (!is_operator(opcode)) return false;
      return peek(2) && is_pure(e[0], levels - 1, frame_limit) &&
             is_pure(e[1], levels - 1, frame_limit);
  }
}

// Whether an instruction may store, call or leave the block.
bool is_effect(FastOp op) {
  return !(op == kMove || op == kLoadIndexed || in_family(op, kOperatorFirst));
}
// (A pushing operator, kPushOperatorFirst on, is an effect: it stores.)

bool is_leaf(Operand v) { return v.base != kRegisterBase; }

Operand frame_operand(Word distance) { return {kFrameBase, -distance}; }
Operand global_operand(Word index) { return {kGlobalBase, index}; }
Operand register_operand(int r) { return {kRegisterBase, r}; }

// The compilation of one function.
class Compiler {
 public:
  // Frame words up to `frame_limit` below FP are read without a check: the
  // interpreter runs the code only while FP is at least that and inside Memory.
  Compiler(Function* f, HandlerTable handlers, Word frame_limit)
      : f_(f), handlers_(handlers), frame_limit_(frame_limit) {}

  // Whether w, at nesting `depth`, is pure and compiles without nested code
  // (which the interpreter enters like a call).
  bool pure(Word w, int depth) const {
    return depth + kMaxPureLevels <= kMaxNesting && is_pure(w, kMaxPureLevels, frame_limit_);
  }

  // Compiles `body` below the root site (kind `root`) into pool room of at
  // least `least_code` instructions and `least_sites` sites; false when it
  // did not fit.
  bool compile_root(Word body, SiteKind root, FastOp end, int least_code, int least_sites) {
    code_ = code_pool.room(least_code, kMaxFunctionCode, &room_code_);
    sites_ = site_pool.room(least_sites, kMaxFunctionSites, &room_sites_);
    if (room_code_ < kLeastCode || room_sites_ < kLeastSites) return false;
    int root_site = new_site(root, -1, 0, 0, body, 0);
    end_ = end;
    open_block();
    compile_tail(body, 1, root_site, 0);
    close_block();
    if (failed_) return false;
    // Each instruction's handler is chosen by its kind and its first two
    // operand bases.
    for (int k = 0; k < length_; ++k) {
      Insn& i = code_[k];
      i.go = handlers_[handler_slot(i.op, i.sa, i.sb)];
    }
    f_->code = code_;
    f_->sites = sites_;
    f_->registers = max_registers_;
    f_->depth = max_depth_;
    f_->length = length_;
    code_pool.take(length_);
    site_pool.take(site_count_);
    return true;
  }

  // After a failed compile_root: the room that was too small, or 0 when the
  // compile failed for another reason.
  int code_room_short() const { return code_short_ ? room_code_ : 0; }
  int site_room_short() const { return sites_short_ ? room_sites_ : 0; }

 private:
  Insn& emit(FastOp op) {
    if (length_ >= room_code_ - 8) {
      // Out of room: keep writing over the last few slots, the result is
      // thrown away.
      failed_ = true;
      code_short_ = true;
      length_ = room_code_ - 8;
    }
    Insn& i = code_[length_++];
    i = Insn{};
    i.op = op;
    i.back = cur_;  // evaluations before it; turned into `back` by close_block
    i.site = -1;
    return i;
  }

  int here() const { return length_; }

  int new_site(SiteKind kind, int parent, int child, int depth, Word word, Word args) {
    if (site_count_ >= room_sites_) {
      failed_ = true;
      sites_short_ = true;
      return 0;
    }
    Site& s = sites_[site_count_];
    s = Site{};
    s.kind = kind;
    s.parent = parent;
    s.child = child;
    s.depth = depth;
    s.word = word;
    s.args = args;
    if (depth > max_depth_) max_depth_ = depth;
    return site_count_++;
  }

  static Operand constant(Word value) { return {kConstantBase, value}; }

  int new_register() {
    int r = next_register_++;
    if (next_register_ > max_registers_) max_registers_ = next_register_;
    if (next_register_ > kMaxRegisters) failed_ = true;
    return r;
  }

  // Keeps registers up to the one that holds v (when it is one at or above
  // `base`) and frees the rest above `base`.
  void keep(int base, Operand v) {
    next_register_ = base;
    if (v.base == kRegisterBase && v.offset >= base) next_register_ = v.offset + 1;
  }

  static void set_a(Insn& i, Operand v) { i.sa = v.base, i.a = v.offset; }
  static void set_b(Insn& i, Operand v) { i.sb = v.base, i.b = v.offset; }
  static void set_c(Insn& i, Operand v) { i.sc = v.base, i.c = v.offset; }

  void open_block() {
    block_ = here();
    cur_ = 0;
    emit(kBlock);
  }

  // Ends the open block: its count, and each instruction's `back`.
  void close_block() {
    Insn& b = code_[block_];
    b.d = cur_;
    b.back = 0;
    for (int k = block_ + 1; k < length_; ++k) code_[k].back = cur_ - code_[k].back;
  }

  // A label: the block before it ends, a new one starts at the returned index.
  int label() {
    close_block();
    int at = here();
    open_block();
    return at;
  }

  void patch(int jump, int target) { code_[jump].to = &code_[target]; }

  // Every join goes through here: the instructions from `first` to the last
  // one written become the one instruction `joined` (made from the one at
  // `first`, whose count it keeps). Only when they all lie in the open block
  // and exactly the evaluations that `joined` stands for
  // (evaluations_inside) have begun since `first`: then the count of every
  // part is known, and the cut at the step limit, which splits such an
  // instruction at its evaluations, stops it where the reference walk stops.
  // False, and nothing changes, otherwise.
  bool join(int first, const Insn& joined) {
    if (first <= block_ || first >= here()) return false;
    if (cur_ != code_[first].back + evaluations_inside(joined)) return false;
    std::int32_t back = code_[first].back;
    code_[first] = joined;
    code_[first].back = back;
    length_ = first + 1;
    return true;
  }

  // A leaf operand that comes before an operand that may store is copied.
  Operand settle(Operand v) {
    if (v.base != kFrameBase && v.base != kGlobalBase) return v;
    Operand r = register_operand(new_register());
    Insn& m = emit(kMove);
    m.d = r.offset;
    set_a(m, v);
    return r;
  }

  // Hands the evaluation of w, a child of `parent` at `child`, to the reference walk.
  Operand reference(Word w, int parent, int child) {
    int r = new_register();
    Insn& i = emit(kReference);
    i.x = w;
    i.d = r;
    i.site = parent;
    i.phase = child;
    i.y = sites_[parent].depth;
    label();
    return register_operand(r);
  }

  // Leaves the evaluation of w, a child of `parent` at `child` and at nesting
  // `depth`, to nested code: the instruction counts nothing, the nested code
  // counts w's evaluation in its first block.
  Operand nested(Word w, int depth, int parent, int child) {
    int r = new_register();
    Insn& i = emit(kNested);
    i.x = w;
    i.d = r;
    i.site = parent;
    i.phase = child;
    i.y = depth - 1;  // the nested code's root stands for w's parent
    label();
    return register_operand(r);
  }

  // Compiles w, whose value is the value of the whole code (a function's
  // body, or a branch or last element in that place), ending each way
  // through it with the `end_` instruction.
  void compile_tail(Word w, int depth, int parent, int child) {
    if (++nodes_ > kMaxFunctionNodes) failed_ = true;
    Node n;
    int opcode = 0;
    if (!failed_ && depth <= kMaxNesting && w > 0 && read_node(w, &n)) opcode = opcode_of(n.head);
    if (opcode == OpIf) {
      Word e[3];
      if (read_elements(n.args, 3, e)) {
        if (depth > max_depth_) max_depth_ = depth;
        cur_ += 1;
        int s = new_site(kSiteIf, parent, child, depth, w, n.args);
        int base = next_register_;
        int jump = compile_condition(e[0], depth + 1, s);
        compile_tail(e[1], depth + 1, s, 1);
        next_register_ = base;
        patch(jump, label());
        compile_tail(e[2], depth + 1, s, 2);
        next_register_ = base;
        return;
      }
    }
    Operand v = compile(w, depth, parent, child, true);
    Insn& r = emit(end_);
    set_a(r, v);
    r.c = f_->low;  // the frame words a return removes
  }

  Operand compile(Word w, int depth, int parent, int child, bool want) {
    if (++nodes_ > kMaxFunctionNodes) failed_ = true;
    if (failed_) return reference(w, parent, child);
    // (A leaf or an instruction word without arguments nests no further.)
    if (depth > kMaxNesting && in_pair_range(w)) return nested(w, depth, parent, child);
    if (depth > max_depth_) max_depth_ = depth;
    if (w == 0) {
      cur_ += 1;
      return constant(0);
    }
    Node n;
    if (!read_node(w, &n)) return reference(w, parent, child);
    int opcode = opcode_of(n.head);
    Word operand = operand_of(n.head);
    switch (opcode) {
      case OpLit:
      case OpStr:
        cur_ += 1;
        return constant(operand);
      case OpGet:
        if (operand > frame_limit_) break;
        cur_ += 1;
        return frame_operand(operand);
      case OpLd:
        if (operand >= kMemoryWords) break;
        cur_ += 1;
        return global_operand(operand);
      case OpIf:
        return compile_if(w, n, depth, parent, child, want);
      case OpWhile:
        return compile_while(w, n, depth, parent, child, want);
      case OpDo:
        return compile_do(w, n, depth, parent, child, want);
      case OpPut:
      case OpSt:
        if (opcode == OpPut ? operand > frame_limit_ : operand >= kMemoryWords) break;
        return compile_store(w, n, opcode, depth, parent, child);
      case OpStx:
      case OpSty:
        if (opcode == OpStx ? operand > frame_limit_ : operand >= kMemoryWords) break;
        return compile_indexed_store(w, n, opcode, depth, parent, child);
      case OpLdx:
      case OpLdy:
        if (opcode == OpLdx ? operand > frame_limit_ : operand >= kMemoryWords) break;
        return compile_indexed_load(w, n, opcode, depth, parent, child);
      case OpCall:
        return compile_call(w, n, depth, parent, child);
      case OpFun:
        return compile_fun_node(w, n, depth, parent, child);
      case OpNew:
      case OpSys:
        return compile_unary(w, n, opcode, depth, parent, child);
      default:
        if (is_operator(opcode)) return compile_operator(w, n, opcode, depth, parent, child);
        break;
    }
    return reference(w, parent, child);
  }

  // Compiles the condition (at nesting `depth`) of an if or a while, and a
  // jump taken when it is false; returns the jump's index, to be patched.
  int compile_condition(Word c, int depth, int parent) {
    Node n;
    int opcode = 0;
    if (c != 0 && pure(c, depth) && read_node(c, &n)) opcode = opcode_of(n.head);
    if (is_operator(opcode)) {
      // An operator decides the jump itself. It is pure, so nothing in it is
      // ever taken over by the reference walk and it needs no site.
      Word e[2];
      if (read_elements(n.args, 2, e)) {
        if (depth > max_depth_) max_depth_ = depth;
        cur_ += 1;
        int base = next_register_;
        int before = here();
        Operand a = compile(e[0], depth + 1, parent, 0, true);
        Operand b = compile(e[1], depth + 1, parent, 1, true);
        check_pure(before);
        next_register_ = base;
        Insn& j = emit(family_kind(kJumpUnlessFirst, opcode));
        set_a(j, a);
        set_b(j, b);
        return here() - 1;
      }
    }
    int base = next_register_;
    Operand v = compile(c, depth, parent, 0, true);
    next_register_ = base;
    Insn& j = emit(kJumpIfZero);
    set_a(j, v);
    return here() - 1;
  }

  Operand compile_if(Word w, const Node& n, int depth, int parent, int child, bool want) {
    Word e[3];
    if (!read_elements(n.args, 3, e)) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(kSiteIf, parent, child, depth, w, n.args);
    int d = want ? new_register() : -1;
    int base = next_register_;
    int jump = compile_condition(e[0], depth + 1, s);
    Operand t = compile(e[1], depth + 1, s, 1, want);
    if (want) move(d, t);
    next_register_ = base;
    int skip = here();
    emit(kJump);
    patch(jump, label());
    Operand f = compile(e[2], depth + 1, s, 2, want);
    if (want) move(d, f);
    next_register_ = base;
    patch(skip, label());
    return want ? register_operand(d) : constant(0);
  }

  void move(int d, Operand v) {
    if (v.base == kRegisterBase && v.offset == d) return;
    Insn& m = emit(kMove);
    m.d = d;
    set_a(m, v);
  }

  Operand compile_while(Word w, const Node& n, int depth, int parent, int child, bool want) {
    Word e[2];
    if (!read_elements(n.args, 2, e)) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(kSiteWhile, parent, child, depth, w, n.args);
    // The last body value is kept when the while's value is used, or when
    // the reference walk may have to take over after the condition.
    bool keep_last = want || !pure(e[0], depth + 1);
    int r = -1;
    if (keep_last) {
      r = new_register();
      move(r, constant(0));
      sites_[s].has_pending = true;
      sites_[s].pending = register_operand(r);
    }
    int base = next_register_;
    int top = label();
    int jump = compile_condition(e[0], depth + 1, s);
    Operand v = compile(e[1], depth + 1, s, 1, keep_last);
    if (keep_last) move(r, v);
    next_register_ = base;
    if (!join_loop_step(top, r)) {
      Insn& back = emit(kJump);
      back.to = &code_[top];
    }
    patch(jump, label());
    return keep_last ? register_operand(r) : constant(0);
  }

  // A body that ends in a store of an operator's value ends in one loop
  // step (kLoopStepFirst on) instead of the operator, the store (and the
  // move of the value into `kept`, the register of the last body value, when
  // that is not -1) and the jump back to `top`. False when the code has
  // another shape.
  bool join_loop_step(int top, int kept) {
    int n = here();
    int moved = -1;  // the register the move reads
    if (kept >= 0 && n - 1 > block_ && code_[n - 1].op == kMove) {
      const Insn& m = code_[n - 1];
      if (m.dest() != kept || m.value().base != kRegisterBase) return false;
      moved = m.value().offset;
      --n;
    }
    if (n - 2 <= block_) return false;
    const Insn& operation = code_[n - 2];
    const Insn& store = code_[n - 1];
    if (!in_family(operation.op, kOperatorFirst) || store.op != kStore ||
        store.value().base != kRegisterBase || store.value().offset != operation.dest()) {
      return false;
    }
    if (kept >= 0 && (moved >= 0 ? moved != operation.dest() : kept != operation.dest())) {
      return false;
    }
    Insn step = operation;
    step.op = static_cast<FastOp>(kLoopStepFirst + (operation.op - kOperatorFirst));
    if (kept >= 0) step.d = kept;
    set_c(step, store.stored_word());
    step.site = store.site;
    step.phase = store.phase;
    step.to = &code_[top];
    return join(n - 2, step);  // the store and the move go
  }

  Operand compile_do(Word w, const Node& n, int depth, int parent, int child, bool want) {
    int count = 0;
    const Word* cells = pooled_cells(n.args, &count);
    if (count < 0) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(kSiteDo, parent, child, depth, w, n.args);
    sites_[s].cells = cells;
    sites_[s].count = count;
    int base = next_register_;
    Operand v = constant(0);
    for (int k = 0; k < count; ++k) {
      next_register_ = base;
      bool last = k == count - 1;
      v = compile(Memory[cells[k]], depth + 1, s, k, last && want);
    }
    keep(base, v);
    return v;
  }

  Operand compile_operator(Word w, const Node& n, int opcode, int depth, int parent, int child) {
    Word e[2];
    if (!read_elements(n.args, 2, e)) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(kSiteOperator, parent, child, depth, w, n.args);
    sites_[s].op = static_cast<std::uint8_t>(opcode);
    int base = next_register_;
    Operand a;
    Operand b;
    compile_two(e, depth, s, &a, &b);
    next_register_ = base;
    int d = new_register();
    Insn& i = emit(family_kind(kOperatorFirst, opcode));
    i.d = d;
    set_a(i, a);
    set_b(i, b);
    return register_operand(d);
  }

  // The two elements e of site s (at nesting `depth`), in evaluation order.
  // When the second may store or call, the first is settled into a register
  // and kept as the site's pending operand, for a hand-over after the
  // second; a second taken as pure must have stayed so.
  void compile_two(const Word* e, int depth, int s, Operand* first, Operand* second) {
    *first = compile(e[0], depth + 1, s, 0, true);
    bool second_pure = pure(e[1], depth + 1);
    if (!second_pure) {
      *first = settle(*first);
      sites_[s].has_pending = true;
      sites_[s].pending = *first;
    }
    int before = here();
    *second = compile(e[1], depth + 1, s, 1, true);
    if (second_pure) check_pure(before);
  }

  // A part taken as pure must not have become anything that stores.
  void check_pure(int from) {
    for (int k = from; k < length_; ++k) {
      if (is_effect(code_[k].op)) failed_ = true;
    }
  }

  Operand compile_store(Word w, const Node& n, int opcode, int depth, int parent, int child) {
    Word e[1];
    if (!read_elements(n.args, 1, e)) return reference(w, parent, child);
    int s = access_site(kSiteStore, w, n, opcode == OpSt, depth, parent, child);
    int base = next_register_;
    Operand v = compile(e[0], depth + 1, s, 0, true);
    Insn& i = emit(kStore);
    set_a(i, v);
    set_b(i, accessed_word(sites_[s]));
    i.site = parent;
    i.phase = child;
    keep(base, v);
    return v;
  }

  // The evaluation of w, a store or an indexed access, is counted and gets its
  // site; the site keeps the word it reaches: a global one (Memory[operand])
  // when `global`, else the frame word at the operand's distance.
  int access_site(SiteKind kind, Word w, const Node& n, bool global, int depth, int parent,
                  int child) {
    cur_ += 1;
    int s = new_site(kind, parent, child, depth, w, n.args);
    sites_[s].op = global;
    sites_[s].number = operand_of(n.head);
    return s;
  }

  static Operand accessed_word(const Site& s) {
    return s.op != 0 ? global_operand(s.number) : frame_operand(s.number);
  }

  Operand compile_indexed_store(Word w, const Node& n, int opcode, int depth, int parent,
                                int child) {
    Word e[2];
    if (!read_elements(n.args, 2, e)) return reference(w, parent, child);
    int s = access_site(kSiteIndexedStore, w, n, opcode == OpSty, depth, parent, child);
    int base = next_register_;
    Operand i;
    Operand v;
    compile_two(e, depth, s, &i, &v);
    Insn& st = emit(kStoreIndexed);
    set_a(st, v);
    set_b(st, i);
    set_c(st, accessed_word(sites_[s]));
    st.site = parent;
    st.phase = child;
    keep(base, v);
    return v;
  }

  Operand compile_indexed_load(Word w, const Node& n, int opcode, int depth, int parent,
                               int child) {
    Word e[1];
    if (!read_elements(n.args, 1, e)) return reference(w, parent, child);
    int s = access_site(kSiteIndexedLoad, w, n, opcode == OpLdy, depth, parent, child);
    int base = next_register_;
    Operand i = compile(e[0], depth + 1, s, 0, true);
    next_register_ = base;
    int d = new_register();
    Insn& ld = emit(kLoadIndexed);
    ld.d = d;
    set_a(ld, accessed_word(sites_[s]));
    set_b(ld, i);
    return register_operand(d);
  }

  Operand compile_call(Word w, const Node& n, int depth, int parent, int child) {
    int count = 0;
    const Word* cells = pooled_cells(n.args, &count);
    if (count < 0) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(kSiteCall, parent, child, depth, w, n.args);
    sites_[s].cells = cells;
    sites_[s].count = count;
    Word target = operand_of(n.head);
    sites_[s].number = target;
    int base = next_register_;
    int push = -1;  // the last push, while leaves can join it
    for (int k = 0; k < count; ++k) {
      next_register_ = base;
      Operand v = compile(Memory[cells[k]], depth + 1, s, 2 * k, true);
      // An operator that computed the argument last pushes it itself.
      if (v.base == kRegisterBase && here() > 0) {
        const Insn& last = code_[here() - 1];
        if (in_family(last.op, kOperatorFirst) && last.dest() == v.offset) {
          Insn joined = last;
          joined.op = static_cast<FastOp>(kPushOperatorFirst + (last.op - kOperatorFirst));
          joined.site = s;
          joined.phase = 2 * k + 1;
          if (join(here() - 1, joined)) {
            push = -1;
            continue;
          }
        }
      }
      // A leaf right after a push (its one evaluation between them, no
      // instruction) is pushed by the same instruction, still after the push
      // before it.
      if (push >= 0 && push == here() - 1 && is_leaf(v) && code_[push].values() < 3) {
        Insn joined = code_[push];
        if (joined.values() == 1) {
          set_b(joined, v);
        } else {
          set_c(joined, v);
        }
        joined.op = kPushMore;
        joined.x += 1;
        if (join(push, joined)) continue;
      }
      push = here();
      Insn& p = emit(kPush);
      set_a(p, v);
      p.x = 1;
      p.site = s;
      p.phase = 2 * k + 1;
    }
    next_register_ = base;
    int d = new_register();
    // A callee whose definition pair holds a fun header is entered here; the
    // evaluation of that pair is counted in this block.
    bool fun = in_pair_range(target) && opcode_of(Memory[target]) == OpFun;
    if (fun) {
      mark_code_word(target);
      cur_ += 1;
    }
    Insn& c = emit(fun ? kCall : kCallReference);
    c.x = target;
    c.d = d;
    c.y = depth + 1;
    c.site = s;
    c.phase = kPhaseDone;
    label();
    return register_operand(d);
  }

  Operand compile_fun_node(Word w, const Node& n, int depth, int parent, int child) {
    (void)n;
    if (w <= 0) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(kSiteInlineFun, parent, child, depth, w, 0);
    int d = new_register();
    Insn& c = emit(kFunNode);
    c.x = w;
    c.d = d;
    c.y = depth;
    c.site = s;
    c.phase = kPhaseDone;
    label();
    return register_operand(d);
  }

  Operand compile_unary(Word w, const Node& n, int opcode, int depth, int parent, int child) {
    Word e[1];
    if (!read_elements(n.args, 1, e)) return reference(w, parent, child);
    cur_ += 1;
    int s = new_site(opcode == OpNew ? kSiteNew : kSiteSys, parent, child, depth, w, n.args);
    Word operand = operand_of(n.head);
    sites_[s].number = operand;
    int base = next_register_;
    Operand v = compile(e[0], depth + 1, s, 0, true);
    next_register_ = base;
    int d = new_register();
    Insn& i = emit(opcode == OpNew ? kNew : kSys);
    set_a(i, v);
    i.d = d;
    i.x = operand;
    i.site = parent;
    i.phase = child;
    return register_operand(d);
  }

  Function* f_;
  HandlerTable handlers_;
  Word frame_limit_;
  Insn* code_ = nullptr;
  Site* sites_ = nullptr;
  int room_code_ = 0;
  int room_sites_ = 0;
  int length_ = 0;
  int site_count_ = 0;
  int next_register_ = 0;
  int max_registers_ = 0;
  int max_depth_ = 0;
  int block_ = 0;
  int cur_ = 0;
  int nodes_ = 0;
  FastOp end_ = kReturn;
  bool failed_ = false;
  bool code_short_ = false;
  bool sites_short_ = false;
};

Function* new_function() {
  int room = 0;
  Function* f = function_pool.room(1, 1, &room);
  if (room == 0) return nullptr;
  function_pool.take(1);
  *f = Function{};
  return f;
}

// Compiles `root_word` into f below a root site of kind `root`; false when it
// does not fit. A compile that runs out of room in the pools' current chunks
// is made once more in larger ones, as long as there are such.
bool compile_code(Function* f, HandlerTable handlers, Word frame_limit, Word root_word,
                  SiteKind root, FastOp end) {
  ChunkPool<Word>::Mark cells = cell_pool.mark();
  int least_code = kLeastCode;
  int least_sites = kLeastSites;
  for (;;) {
    Compiler c(f, handlers, frame_limit);
    if (c.compile_root(root_word, root, end, least_code, least_sites)) return true;
    cell_pool.rewind(cells);
    int code_short = c.code_room_short();
    int sites_short = c.site_room_short();
    if (code_short == 0 && sites_short == 0) return false;
    if (code_short >= kMaxFunctionCode || sites_short >= kMaxFunctionSites) return false;
    if (code_short > 0) {
      if (!code_pool.open_chunk(code_short + 1)) return false;
      least_code = code_short + 1;
    }
    if (sites_short > 0) {
      if (!site_pool.open_chunk(sites_short + 1)) return false;
      least_sites = sites_short + 1;
    }
  }
}

}  // namespace

Function* function_at(Word pair, HandlerTable handlers) {
  Function*& slot = function_of[pair];
  if (slot != nullptr) return slot;
  Function* f = new_function();
  if (f == nullptr) return nullptr;
  slot = f;
  if (pair < function_low) function_low = pair;
  if (pair > function_high) function_high = pair;
  mark_pair(pair);
  Word shape = operand_of(Memory[pair]);
  Word list = Memory[pair + 1];
  f->pair = pair;
  f->body_list = list;
  f->high = frame_fp_distance(shape);
  f->low = frame_words(shape);
  if (list != 0 && !in_pair_range(list)) return f;  // the reference walk faults on it
  Word body = 0;
  if (list != 0) {
    mark_code_word(list);
    body = Memory[list];
  }
  f->frame_floor = kStackFirst;
  f->frame_limit = kStackFirst;
  f->compiled = compile_code(f, handlers, kStackFirst, body, kSiteFun, kReturn);
  return f;
}

Function* entry_code(Word entry, HandlerTable handlers) {
  Function* f = new_function();
  if (f == nullptr) return nullptr;
  // The entry code starts on the FP it is given and runs on again after a
  // call only on a frame pointer inside the stack.
  Word floor = FP < 0 || FP >= kMemoryWords ? -1 : FP < kStackFirst ? FP : kStackFirst;
  f->frame_floor = floor < 0 ? kMemoryWords : floor;
  f->frame_limit = floor;
  f->compiled = compile_code(f, handlers, floor, entry, kSiteTop, kReturnTop);
  return f->compiled ? f : nullptr;
}

Function* nested_code(Word node, const Function* parent, HandlerTable handlers) {
  // Code is kept for each node once; nested code of the entry code may read
  // its frame differently from a function's, and is then compiled afresh.
  Function*& slot = nested_of[node];
  if (slot != nullptr && slot->frame_limit == parent->frame_limit) return slot;
  Function* f = new_function();
  if (f == nullptr) return nullptr;
  if (slot == nullptr) {
    slot = f;
    if (node < function_low) function_low = node;
    if (node > function_high) function_high = node;
  }
  f->pair = node;
  f->frame_floor = parent->frame_floor;
  f->frame_limit = parent->frame_limit;
  f->compiled = compile_code(f, handlers, parent->frame_limit, node, kSiteNested, kReturnNested);
  return f;
}

void reset_compiled_code() {
  for (int i = function_low; i <= function_high; ++i) {
    function_of[i] = nullptr;
    nested_of[i] = nullptr;
  }
  function_low = kPairIndexLimit;
  function_high = -1;
  code_pool.reset();
  site_pool.reset();
  cell_pool.reset();
  function_pool.reset();
}

}  // namespace varlok::simulator::fast
