// The symbol table: one flat table of every name the compiler meets.
//
// Names have no scopes. A name keeps its index for the whole run; later
// declarations overwrite its kind and value. Entries 0 to 17 are the
// built-in operators and forms; entries are only ever appended.
#pragma once

#include "common/bounds.h"

namespace varlok::compiler {

enum SymbolKind : int {
  Local = 2,       // value: slot number, from 1
  Function = 3,    // value: CodeHeap index of the definition pair
  Operator = 4,    // value: opcode
  AccessForm = 5,  // value: 21 set, 22 setv, 23 vec
  SystemCall = 6,  // value: 20
  Fresh = 7,       // value: 0; a name seen but not declared
  Global = 8,      // value: DataArea index
  Constant = 10,   // value: the constant's number
};

struct Symbol {
  char name[kSymbolNameSize];
  Word kind;
  Word value;
  Word arg_count;
  Word slot_count;
};

extern Symbol SymbolTable[kMaxSymbols];
extern Word symbol_count;

// Prints "error: MESSAGE at line N" and ends the compile with status 1.
[[noreturn]] void compile_error(const char* message);

// The index of the entry named `name`, appending a Fresh entry when there is
// none ("symtab overflow" when the table is full, "name too long" beyond 31
// bytes).
Word lookup_symbol(const char* name);

void install_builtins();

}  // namespace varlok::compiler
