// The tree printer: writes a word as text on the program's output.
//
// nil prints nothing, an instruction word prints as its mnemonic (each ends
// in one space), and a pair prints as "(" its elements ")". A pair whose tail
// is an instruction word prints that word as one more element.
//
// The printer reads pairs through the program it is built into: Reader
// supplies head(i), tail(i) and too_large(). The walk is iterative, so no
// nesting exhausts the host stack; it still reads each head (and prints it)
// before the tail that follows it. A walk that visits more than
// kPrintVisitLimit pairs must be going round a cycle or through shared parts,
// and ends through Reader::too_large().
#pragma once

#include "common/bounds.h"
#include "common/output.h"
#include "common/word.h"

namespace varlok {

void print_instruction(Word w);

// Prints the elements of a list without its enclosing parentheses.
template <class Reader>
void print_list(Word list) {
  // Pairs whose tails are still to be printed, outermost first.
  static Word pending[kPrintVisitLimit];
  int depth = 0;
  int visits = 0;
  for (;;) {
    if (list == 0 || is_instruction(list)) {
      if (list != 0) print_instruction(list);
      if (depth == 0) return;
      print_char(')');
      list = Reader::tail(pending[--depth]);
      continue;
    }
    if (++visits > kPrintVisitLimit) Reader::too_large();
    Word head = Reader::head(list);
    if (head == 0 || is_instruction(head)) {
      if (head != 0) print_instruction(head);
      list = Reader::tail(list);
      continue;
    }
    pending[depth++] = list;
    print_char('(');
    list = head;
  }
}

template <class Reader>
void print_tree(Word w) {
  if (w == 0) return;
  if (is_instruction(w)) {
    print_instruction(w);
    return;
  }
  print_char('(');
  print_list<Reader>(w);
  print_char(')');
}

}  // namespace varlok
