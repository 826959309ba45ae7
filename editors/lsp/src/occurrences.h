// Every name of a compiled source where the compiler met it, as the
// language server needs them: the declarations (functions, parameters and
// locals, globals, constants) and the uses that the compiled code holds,
// each with its byte span, what the compiler made of it and the declaration
// it refers to.
//
// Uses come from the source recorder's pairs and the words in the code heap
// as the listing shows them (before the resolution pass). Names have no
// scopes: a use of a local refers to the latest declaration of that name
// before it, whichever function declared it; a call refers to the
// definition that the name holds at the end of the compile, which is the one
// the call reaches.
#pragma once

#include <string>
#include <vector>

#include "common/bounds.h"
#include "compiler/source_map.h"

namespace varlok::lsp {

enum class NameKind { Function, Parameter, Local, Global, Constant, Builtin, SystemNumber, Undefined, Other };

struct Declaration {
  NameKind kind = NameKind::Other;
  std::string name;
  compiler::Span span;
  int function = -1;  // index into the source map's functions: its own, or that of a slot
  Word value = 0;     // slot number, data index or constant value
};

struct Use {
  NameKind kind = NameKind::Other;
  std::string name;
  compiler::Span span;
  int declaration = -1;  // index into declarations, -1 for none
  int function = -1;     // the function whose form holds the use
  Word operand = 0;      // the compiled word's operand (slot, data index, value, call number)
  int opcode = 0;
};

struct Occurrences {
  std::vector<Declaration> declarations;
  std::vector<Use> uses;
};

// Reads the recorded map of the compile that just ran; `code_top` is the
// code heap's top. CodeHeap must still hold the trees unresolved.
Occurrences find_occurrences(const compiler::SourceMap& map, Word code_top);

const char* kind_name(NameKind kind);

}  // namespace varlok::lsp
