// Writes the object file's text; replace_file puts it in place, so that a
// failed run never destroys or truncates an existing object file.

#include "compiler/object_writer.h"

#include <string>

#include "common/object_format.h"
#include "common/output.h"
#include "common/word.h"
#include "compiler/expressions.h"
#include "compiler/replace_file.h"
#include "compiler/symbols.h"

namespace varlok::compiler {

namespace {

bool listed(const Symbol& s) { return s.kind == Function || s.kind == Global; }

bool write_program(std::FILE* f, Word entry) {
  namespace format = object_format;
  bool ok = std::fprintf(f, format::kHeaderLine, entry, format::last_pair_below(heap_top)) > 0;
  for (Word i = kFirstPair; i < heap_top && ok; i += 2) {
    Decoded d = decode_word(CodeHeap[i]);
    ok = std::fprintf(f, format::kPairLine, i, is_instruction(CodeHeap[i]), d.opcode, d.operand,
                      CodeHeap[i + 1]) > 0;
  }
  ok = ok && std::fprintf(f, format::kCountLine, data_top) > 0;
  for (Word i = 0; i < data_top && ok; ++i) {
    ok = std::fprintf(f, format::kDataWord, DataArea[i]) > 0;
    if (ok && i % format::kDataWordsPerBreak == 0) ok = std::fputc('\n', f) != EOF;
  }
  ok = ok && std::fputc('\n', f) != EOF;
  return ok && write_symbol_section(f);
}


}  // namespace

bool write_symbol_section(std::FILE* file) {
  int count = 0;
  for (Word i = kFirstListedSymbol; i < symbol_count; ++i) count += listed(SymbolTable[i]) ? 1 : 0;
  if (std::fprintf(file, object_format::kCountLine, count) <= 0) return false;
  for (Word i = kFirstListedSymbol; i < symbol_count; ++i) {
    const Symbol& s = SymbolTable[i];
    if (!listed(s)) continue;
    if (std::fprintf(file, object_format::kSymbolLine, i, s.name, s.kind, s.value, s.arg_count,
                     s.slot_count) <= 0)
      return false;
  }
  return true;
}

bool write_object_file(const char* path) {
  // `main` is looked up before any file is touched, so that a full symbol
  // table stops the compile with the old object file intact.
  Word entry = SymbolTable[lookup_symbol("main")].value;
  if (replace_file(path, [entry](std::FILE* f) { return write_program(f, entry); })) return true;
  print_string("error: cannot write ");
  print_string(path);
  print_char('\n');
  return false;
}

}  // namespace varlok::compiler
