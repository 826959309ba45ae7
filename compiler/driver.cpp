// The compile of one program, from built-in names to the object file, and
// the reset that lets tests and fuzzers compile again in the same process.

#include "compiler/driver.h"

#include <cstdio>
#include <cstring>

#include "compiler/expressions.h"
#include "compiler/forms.h"
#include "compiler/object_writer.h"
#include "common/output.h"
#include "compiler/resolve.h"
#include "compiler/symbols.h"
#include "common/tokenizer.h"

namespace varlok::compiler {

int run_compiler(const char* path) {
  int status = 0;
  try {
    install_builtins();
    fill_source();
    // A longer source would otherwise be compiled only in part.
    if (std::getc(source_input) != EOF) compile_error("source too long");
    compile_program();
    resolve_program();
    write_object_file(path);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  flush_output();
  return status;
}

void reset_compiler() {
  std::memset(SymbolTable, 0, sizeof SymbolTable);
  symbol_count = 0;
  std::memset(CodeHeap, 0, sizeof CodeHeap);
  heap_top = kFirstPair;
  std::memset(DataArea, 0, sizeof DataArea);
  data_top = 0;
  slot_counter = 0;
  current_slot_count = 0;
  reset_tokenizer(kCompilerTokenSize);
}

}  // namespace varlok::compiler
