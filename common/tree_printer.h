// The tree printer: writes a word as text on the program's output.
//
// nil prints nothing, an instruction word prints as its mnemonic (each ends
// in one space), and a pair prints as "(" its elements ")". A pair whose tail
// is an instruction word prints that word as one more element.
//
// The printer reads pairs through the program it is built into: Reader
// supplies head(i), tail(i) and cycle(). Reader::head never returns for an
// index at or above kPairIndexLimit (the simulator stops there, and the
// compiler's trees lie below it). The walk is iterative, so no nesting
// exhausts the host stack; it still reads each head (and prints it) before
// the tail that follows it.
//
// Cycles are found exactly: a pair is being printed from the moment it is
// met until the list it belongs to is closed, and a pair met again while it
// is being printed ends the walk through Reader::cycle(). A tree that merely
// shares parts is printed in full, however often each part occurs.
#pragma once

#include "common/bounds.h"
#include "common/output.h"
#include "common/word.h"

namespace varlok {

void print_instruction(Word w);

// The pairs being printed, in the order met. Pairs of one list follow each
// other; a nested list's pairs follow the pair whose head it is.
class PrintPath {
 public:
  PrintPath() = default;
  PrintPath(const PrintPath&) = delete;
  PrintPath& operator=(const PrintPath&) = delete;
  // A walk that ends early (a fault, a cycle) leaves no pair marked.
  ~PrintPath() { close_lists(0); }

  // Records pair i as being printed; false when it already is.
  bool enter(Word i) {
    if (Marks[i] != 0) return false;
    Marks[i] = 1;
    Pairs[length_++] = i;
    return true;
  }
  int length() const { return length_; }
  Word pair_at(int position) const { return Pairs[position]; }
  // Every pair recorded from `position` on is printed.
  void close_lists(int position) {
    while (length_ > position) Marks[Pairs[--length_]] = 0;
  }

 private:
  // One mark per pair index; a path never holds a pair twice, so it holds
  // fewer than kPairIndexLimit pairs.
  static unsigned char Marks[kPairIndexLimit];
  static Word Pairs[kPairIndexLimit];
  int length_ = 0;
};

// Path positions of the pairs whose heads are the lists being printed,
// outermost first.
extern int OpenHeads[kPairIndexLimit];

// Prints the elements of a list without its enclosing parentheses.
template <class Reader>
void print_list(Word list) {
  PrintPath path;
  int depth = 0;  // lists open inside `list`
  // The current list's pairs are recorded on the path from here on.
  int list_start = 0;
  for (;;) {
    if (list == 0 || is_instruction(list)) {
      if (list != 0) print_instruction(list);
      path.close_lists(list_start);
      if (depth == 0) return;
      print_char(')');
      int owner = OpenHeads[--depth];
      list_start = depth == 0 ? 0 : OpenHeads[depth - 1] + 1;
      list = Reader::tail(path.pair_at(owner));
      continue;
    }
    Word head = Reader::head(list);
    if (!path.enter(list)) Reader::cycle();
    if (head == 0 || is_instruction(head)) {
      if (head != 0) print_instruction(head);
      list = Reader::tail(list);
      continue;
    }
    OpenHeads[depth++] = path.length() - 1;
    list_start = path.length();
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
