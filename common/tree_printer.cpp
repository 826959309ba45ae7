// How one instruction word prints: by its opcode's print form, always
// ending in one space; an opcode without an operation prints nothing.

#include "common/tree_printer.h"

#include "common/fun_header.h"

namespace varlok {

void print_instruction(Word w) {
  Decoded d = decode_word(w);
  const char* mnemonic = mnemonic_of(d.opcode);
  switch (print_form_of(d.opcode)) {
    case PrintForm::None:
      return;
    case PrintForm::Plain:
      print_string(mnemonic);
      break;
    case PrintForm::WithOperand:
      print_string(mnemonic);
      print_char('.');
      print_number(d.operand);
      break;
    case PrintForm::Header:
      print_string("fun.");
      print_number(header_arg_count(d.operand));
      print_char('.');
      print_number(header_slot_count(d.operand));
      break;
  }
  print_char(' ');
}

}  // namespace varlok
