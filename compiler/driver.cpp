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

namespace {

// A source that cannot be read is not an empty program.
[[noreturn]] void cannot_read_source() {
  print_string("error: cannot read the source\n");
  exit_program(1);
}

}  // namespace

int run_compiler(const char* path, CompiledHook compiled) {
  int status = 0;
  try {
    install_builtins();
    if (!fill_source()) cannot_read_source();
    // A longer source would otherwise be compiled only in part.
    int beyond = std::getc(source_input);
    if (std::ferror(source_input) != 0) cannot_read_source();
    if (beyond != EOF) compile_error("source too long");
    compile_program();
    if (compiled != nullptr) compiled();
    resolve_program();
    // The whole listing is written out before the object file is touched, so
    // that a listing that cannot be written fails the run with a.obj intact.
    flush_output();
    if (output_failed()) exit_program(1);
    // A failed write is reported without an exception, which may need heap
    // memory that the failure has just found missing.
    if (!write_object_file(path)) status = 1;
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
