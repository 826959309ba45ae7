// The loop over the top-level forms, the three forms, and the listing lines
// they print.

#include "compiler/forms.h"

#include <cstring>

#include "common/fun_header.h"
#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "common/tree_printer.h"
#include "common/word.h"
#include "compiler/expressions.h"
#include "compiler/source_recorder.h"
#include "compiler/symbols.h"

namespace varlok::compiler {

// Turns the token stream into symbol table entries and code heap trees, one parenthesised form at
// a time. The loop checks the opening parenthesis and picks a handler by keyword. Each handler
// starts with the keyword as the current token and returns after reading the closing one, so the
// loop's next read reaches the following form. Parameters and locals share one counter, which
// restarts at zero for each function.
Word slot_counter = 0;

namespace {

bool token_is(const char* text) { return std::strcmp(Token, text) == 0; }

void print_function_listing(Word symbol) {
  print_string(SymbolTable[symbol].name);
  print_char('\n');
  print_tree<CodeReader>(SymbolTable[symbol].value);
  print_char('\n');
}

}  // namespace

void compile_program() {
  read_token();
  while (static_cast<unsigned char>(Token[0]) != kEndMarker) {
    expect_token("(");
    VARLOK_RECORD(form_opened());
    read_token();
    if (token_is("def")) {
      print_function_listing(compile_def());
    } else if (token_is("let")) {
      compile_let();
    } else if (token_is("enum")) {
      compile_enum();
    } else {
      compile_error("unknown keyword");
    }
    read_token();
  }
}

Word compile_def() {
  read_token();
  Word symbol = lookup_symbol(Token);
  SymbolTable[symbol].kind = Function;
  slot_counter = 0;
  read_name_list();
  // Taken between the two lists because both advance the same counter: (def f (a b) c ...) gives
  // arg_count 2 and slot_count 3.
  Word arg_count = slot_counter;
  read_name_list();
  read_token();
  Word body = compile_expression();
  read_token();  // the ")" that closes the form, taken unchecked
  // A body that is one bare instruction word becomes a one-element list, so the head of body_pair
  // is a pair index here too.
  if (is_instruction(body)) {
    body = make_pair(body, 0);
    VARLOK_RECORD(body_wrapped(body));
  }
  SymbolTable[symbol].arg_count = arg_count;
  SymbolTable[symbol].slot_count = slot_counter;
  Word header = make_instruction(OpFun, make_fun_header(arg_count, slot_counter));
  Word body_pair = make_pair(body, 0);
  Word definition = make_pair(header, body_pair);
  VARLOK_RECORD(function_defined(symbol, body_pair, definition));
  SymbolTable[symbol].value = definition;
  return symbol;
}

// A single name declares one slot, and () declares none.
void read_name_list() {
  read_token();
  if (!token_is("(")) {
    declare_local(Token);
    return;
  }
  for (;;) {
    // An unclosed list has no ")" to end this loop.
    if (past_end()) compile_error("unexpected end of source");
    read_token();
    if (token_is(")")) return;
    declare_local(Token);
  }
}

// A name repeated within one def takes a new slot and the later number wins: after (a a), a stands
// for slot 2.
void declare_local(const char* name) {
  // The relocated frame shape keeps slot_count + 1 in 8 bits.
  if (slot_counter >= kMaxSlots) compile_error("too many locals");
  ++slot_counter;
  Symbol& entry = SymbolTable[lookup_symbol(name)];
  entry.kind = Local;
  entry.value = slot_counter;
  VARLOK_RECORD(local_declared(slot_counter));
}

void compile_let() {
  read_token();
  while (!token_is(")")) {
    Symbol& entry = SymbolTable[lookup_symbol(Token)];
    if (entry.kind != Fresh) compile_error("redefine global var");
    entry.kind = Global;
    entry.value = alloc_data_word();
    VARLOK_RECORD(global_declared(entry.value));
    print_string(Token);
    print_char('\n');
    read_token();
  }
}

void compile_enum() {
  read_token();
  if (!is_number(Token)) compile_error("expect number");
  Word next = number_value(Token);
  read_token();
  while (!token_is(")")) {
    Symbol& entry = SymbolTable[lookup_symbol(Token)];
    if (entry.kind != Fresh) compile_error("redefine enum name");
    entry.kind = Constant;
    entry.value = next;
    VARLOK_RECORD(constant_declared(next));
    read_token();
    // Names count up from the start number: (enum 5 A B) makes A 5 and B 6.
    next = wrap_add(next, 1);
  }
}

}  // namespace varlok::compiler
