// The code heap and data area allocators and the expression compiler. An
// open list keeps its element words on element_words until its ")", then
// chains them from the last element to the first.

#include "compiler/expressions.h"

#include <cstdio>
#include <cstring>

#include "common/opcodes.h"
#include "compiler/source_recorder.h"
#include "compiler/symbols.h"
#include "common/tokenizer.h"
#include "common/word.h"

namespace varlok::compiler {

Word CodeHeap[kCodeHeapWords];
Word heap_top = kFirstPair;
Word DataArea[kDataAreaWords];
Word data_top = 0;

// The compiler builds trees, never cycles; this would be a fault of its own.
void CodeReader::cycle() { compile_error("tree has a cycle"); }

void read_token() {
  next_token();
  if (token_length >= kCompilerTokenSize) compile_error("token too long");
  VARLOK_RECORD(token_read());
}

Word alloc_cells(Word count) {
  if (heap_top >= kCodeHeapLimit) compile_error("out of heap memory");
  Word first = heap_top;
  heap_top += count;
  return first;
}

Word make_pair(Word head, Word tail) {
  Word index = alloc_cells(2);
  CodeHeap[index] = head;
  CodeHeap[index + 1] = tail;
  return index;
}

Word alloc_data_word() {
  if (data_top >= kDataAreaWords) compile_error("out of memory");
  return data_top++;
}

Word store_string(const char* body) {
  Word start = data_top;
  for (const char* p = body; *p != 0; ++p) {
    Word index = alloc_data_word();
    DataArea[index] = static_cast<unsigned char>(*p);
  }
  DataArea[alloc_data_word()] = 0;
  return start;
}

int is_number(const char* text) {
  if (*text == '-') ++text;
  for (; *text != 0; ++text) {
    if (*text < '0' || *text > '9') return 0;
  }
  return 1;
}

int is_string(const char* text) { return text[0] == '"' ? 1 : 0; }

namespace {

bool token_is(const char* text) { return std::strcmp(Token, text) == 0; }

// A token that is not a list: a number, a string or a name.
Word compile_atom() {
  VARLOK_RECORD(word_begins());
  if (is_number(Token)) return make_instruction(OpLit, number_value(Token));
  if (is_string(Token)) return make_instruction(OpStr, store_string(Token + 1));
  return compile_symbol();
}

// Words of the elements of the lists still open, innermost last, and where
// each open nested list's words start (its head word first).
Word element_words[kSourceBufferSize + 1];
int open_lists[kSourceBufferSize + 1];

}  // namespace

Word number_value(const char* text) {
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<std::uint32_t>(*text - '0');
  return static_cast<Word>(negative ? 0 - value : value);
}

void expect_token(const char* text) {
  if (token_is(text)) return;
  char message[80];
  std::snprintf(message, sizeof message, "expect %s", text);
  compile_error(message);
}

Word compile_expression() {
  if (!token_is("(")) {
    Word atom = compile_atom();
    VARLOK_RECORD(element(atom));
    return atom;
  }
  VARLOK_RECORD(list_opened());
  read_token();
  Word head = compile_symbol();
  VARLOK_RECORD(element(head));
  Word rest = compile_list_tail();
  Word list = make_pair(head, rest);
  VARLOK_RECORD(list_paired(list));
  return list;
}

Word compile_symbol() {
  VARLOK_RECORD(word_begins());
  Word index = lookup_symbol(Token);
  Word kind = SymbolTable[index].kind;
  Word value = SymbolTable[index].value;
  switch (kind) {
    case Local:
      return make_instruction(OpGet, value);
    case Function:
      return make_instruction(OpCall, index);
    case Operator:
      return make_instruction(value, 0);
    case AccessForm: {
      read_token();
      const Symbol& variable = SymbolTable[lookup_symbol(Token)];
      bool local = variable.kind == Local;
      int opcode = value == kAccessSet    ? (local ? OpPut : OpSt)
                   : value == kAccessSetv ? (local ? OpStx : OpSty)
                                          : (local ? OpLdx : OpLdy);
      return make_instruction(opcode, variable.value);
    }
    case SystemCall:
      read_token();
      return make_instruction(OpSys, number_value(Token));
    case Global:
      return make_instruction(OpLd, value);
    case Constant:
      return make_instruction(OpLit, value);
    default:
      return 0;
  }
}

Word compile_list_tail() {
  int top = 0;    // words in element_words
  int depth = 0;  // nested lists open inside this one
  for (;;) {
    if (past_end()) compile_error("unexpected end of source");
    read_token();
    if (token_is(")")) {
      // Close the innermost open list: chain its elements, last first.
      int start = depth == 0 ? 0 : open_lists[depth - 1] + 1;
      Word rest = 0;
      while (top > start) {
        rest = make_pair(element_words[--top], rest);
        VARLOK_RECORD(element_paired(rest));
      }
      if (depth == 0) return rest;
      Word list = make_pair(element_words[--top], rest);
      VARLOK_RECORD(list_paired(list));
      --depth;
      element_words[top++] = list;
    } else if (token_is("(")) {
      VARLOK_RECORD(list_opened());
      read_token();
      Word head = compile_symbol();
      VARLOK_RECORD(element(head));
      open_lists[depth++] = top;
      element_words[top++] = head;
    } else {
      Word atom = compile_atom();
      VARLOK_RECORD(element(atom));
      element_words[top++] = atom;
    }
  }
}

}  // namespace varlok::compiler
