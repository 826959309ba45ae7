// The symbol table: a linear search from entry 0, the built-in table, and
// the one way the compiler reports a fault.

#include "compiler/symbols.h"

#include <cstring>

#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"

namespace varlok::compiler {

// Gives each name a fixed index that leads to its kind and value. install_builtins enters its rows
// through lookup_symbol, so the table must be empty when it runs for row i to become entry i.
// Faults end in compile_error, so lookup_symbol returns only valid indexes.
Symbol SymbolTable[kMaxSymbols];
Word symbol_count = 0;

namespace {

struct Builtin {
  const char* name;
  SymbolKind kind;
  Word value;
};

// Their order is their symbol index.
constexpr Builtin BuiltinTable[kBuiltinCount] = {
    {"if", Operator, OpIf},        {"while", Operator, OpWhile},
    {"set", AccessForm, kAccessSet}, {"setv", AccessForm, kAccessSetv},
    {"do", Operator, OpDo},        {"new", Operator, OpNew},
    {"+", Operator, OpAdd},        {"-", Operator, OpSub},
    {"=", Operator, OpEq},         {"*", Operator, OpMul},
    {"/", Operator, OpDiv},        {"<", Operator, OpLt},
    {">", Operator, OpGt},         {"vec", AccessForm, kAccessVec},
    {"sys", SystemCall, OpSys},    {"&", Operator, OpAnd},
    {">>", Operator, OpShr},       {"<<", Operator, OpShl},
};

// Every operator of the opcode table has a built-in name.
constexpr bool has_builtin(int opcode) {
  for (const Builtin& row : BuiltinTable) {
    // The kind must match too: "sys" carries OpSys but is a SystemCall, so it does not count.
    if (row.kind == Operator && row.value == opcode) return true;
  }
  return false;
}
#define VARLOK_BUILTIN_CHECK(name) \
  static_assert(has_builtin(Op##name), "operator without a built-in name: " #name);
VARLOK_OPERATORS(VARLOK_BUILTIN_CHECK)
#undef VARLOK_BUILTIN_CHECK

}  // namespace

void compile_error(const char* message) {
  print_string("error: ");
  print_string(message);
  print_string(" at line ");
  print_number(line_number);
  print_char('\n');
  exit_program(1);
}

Word lookup_symbol(const char* name) {
  // Tested before the copy below, which has no bound: 31 bytes fit, and the 32nd holds the
  // terminator.
  if (std::strlen(name) >= static_cast<std::size_t>(kSymbolNameSize)) compile_error("name too long");
  for (Word i = 0; i < symbol_count; ++i) {
    if (std::strcmp(SymbolTable[i].name, name) == 0) return i;
  }
  // Reached only when the search fails, so a full table still finds known names.
  if (symbol_count >= kMaxSymbols) compile_error("symtab overflow");
  Symbol& entry = SymbolTable[symbol_count];
  std::strcpy(entry.name, name);
  entry.kind = Fresh;
  entry.value = 0;
  entry.arg_count = 0;
  entry.slot_count = 0;
  // The old count is the new entry's index: with the 18 built-ins in place, the next new name gets
  // 18.
  return symbol_count++;
}

void install_builtins() {
  for (const Builtin& row : BuiltinTable) {
    // A repeated call finds the same entries and resets only kind and value.
    Symbol& entry = SymbolTable[lookup_symbol(row.name)];
    entry.kind = row.kind;
    entry.value = row.value;
  }
}

}  // namespace varlok::compiler
