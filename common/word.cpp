// The opcode table as data: mnemonic and print form of every opcode number,
// built once from the opcode list so that the two cannot drift apart.

#include "common/word.h"

namespace varlok {

namespace {

struct OpcodeInfo {
  const char* mnemonic = nullptr;
  PrintForm form = PrintForm::None;
};

struct OpcodeTable {
  OpcodeInfo entries[128];
  constexpr OpcodeTable() {
#define VARLOK_OPCODE_ROW(name, number, text, print) \
  entries[number] = {text, PrintForm::print};
    VARLOK_OPCODES(VARLOK_OPCODE_ROW)
#undef VARLOK_OPCODE_ROW
  }
};

constexpr OpcodeTable kOpcodeTable;

}  // namespace

const char* mnemonic_of(int opcode) {
  if (opcode < 0 || opcode > 127) return nullptr;
  return kOpcodeTable.entries[opcode].mnemonic;
}

PrintForm print_form_of(int opcode) {
  if (opcode < 0 || opcode > 127) return PrintForm::None;
  return kOpcodeTable.entries[opcode].form;
}

}  // namespace varlok
