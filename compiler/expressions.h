// The expression compiler: one expression of source text into one word.
//
// An atom becomes an instruction word; a list becomes a chain of pairs in
// CodeHeap whose first pair holds the head's word. The head of a list is
// always read as a name. Pairs are allocated only when both their words are
// known: for every pair, first everything inside its head element, then
// everything of the rest of the list, then the pair itself. The object file
// carries these indexes, so this order is part of the output.
//
// Lists are compiled with explicit stacks instead of host recursion, so the
// deepest nesting a source can hold compiles without exhausting the host
// stack; the allocation order is the same as that of the recursive rule.
#pragma once

#include "common/bounds.h"

namespace varlok::compiler {

extern Word CodeHeap[kCodeHeapWords];
extern Word heap_top;  // next free CodeHeap word; from 2, always even
extern Word DataArea[kDataAreaWords];
extern Word data_top;  // next free DataArea word

// The compiler's checked token read: "token too long" beyond 79 bytes.
void read_token();

Word alloc_cells(Word count);
Word make_pair(Word head, Word tail);
Word alloc_data_word();
Word store_string(const char* body);

int is_number(const char* text);
int is_string(const char* text);
// An optional sign and the digits after it, wrapped to 32 bits; 0 when there
// are no digits. Used for number tokens and for the number after `sys`.
Word number_value(const char* text);
void expect_token(const char* text);

Word compile_expression();
Word compile_symbol();
Word compile_list_tail();

// How a tree in CodeHeap is read by the tree printer.
struct CodeReader {
  static Word head(Word i) { return CodeHeap[i]; }
  static Word tail(Word i) { return CodeHeap[i + 1]; }
  [[noreturn]] static void too_large();
};

}  // namespace varlok::compiler
