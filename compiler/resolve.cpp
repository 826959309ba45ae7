// The resolution walk over every function's tree, with an explicit stack
// of pairs whose tails are still to be visited.

#include "compiler/resolve.h"

#include "common/fun_header.h"
#include "common/opcodes.h"
#include "common/word.h"
#include "compiler/expressions.h"
#include "compiler/symbols.h"

namespace varlok::compiler {

// Rewrites operands in place, once all trees exist, so a call may name a function defined later.
// Each walk starts at a definition pair, whose head is the function header; that sets the slot
// count which the local accesses after it depend on.
Word current_slot_count = 0;

namespace {

// Zero ends a list, and the upper bound keeps the tail at w + 1 inside the heap.
bool is_pair_index(Word w) { return w > 0 && w < kCodeHeapWords - 1; }

// Pairs whose tails are still to be walked.
Word pending_tails[kCodeHeapWords / 2];

}  // namespace

void resolve_program() {
  for (Word i = kFirstListedSymbol; i < symbol_count; ++i) {
    if (SymbolTable[i].kind == Function) resolve_tree(SymbolTable[i].value);
  }
}

void resolve_tree(Word w) {
  int depth = 0;
  for (;;) {
    while (is_pair_index(w)) {
      Word head = CodeHeap[w];
      if (is_pair_index(head)) {
        // Remembers the pair, not its tail, and goes down into the head first.
        pending_tails[depth++] = w;
        w = head;
        continue;
      }
      if (is_instruction(head)) resolve_word(w);
      w = CodeHeap[w + 1];
    }
    if (depth == 0) return;
    w = CodeHeap[pending_tails[--depth] + 1];
  }
}

void resolve_word(Word pair) {
  Decoded d = decode_word(CodeHeap[pair]);
  switch (operand_kind_of(d.opcode)) {
    case OperandKind::Callee:
      if (d.operand < symbol_count)
        CodeHeap[pair] = make_instruction(d.opcode, SymbolTable[d.operand].value);
      break;
    case OperandKind::SlotDistance:
      // With 3 slots, slot 1 becomes 3 and slot 3 becomes 1.
      CodeHeap[pair] =
          make_instruction(d.opcode, wrap_add(wrap_sub(current_slot_count, d.operand), 1));
      break;
    case OperandKind::FrameHeader:
      current_slot_count = header_slot_count(d.operand);
      break;
    case OperandKind::None:
    case OperandKind::DataIndex:
    case OperandKind::Number:
      break;
  }
}

}  // namespace varlok::compiler
