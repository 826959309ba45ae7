// The opcode table as data: the mnemonic and print form of an opcode number,
// read from the table in opcodes.h.

#include "common/word.h"

namespace varlok {

const char* mnemonic_of(int opcode) {
  if (!is_opcode(opcode)) return nullptr;
  return opcode_table::kTable.rows[opcode].mnemonic;
}

PrintForm print_form_of(int opcode) {
  if (!is_opcode(opcode)) return PrintForm::None;
  return opcode_table::kTable.rows[opcode].form;
}

}  // namespace varlok
