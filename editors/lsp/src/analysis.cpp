// The language server's entry into the core: one compile of a document by
// the compiler's own driver, described as JSON for the server.
//
// The document's bytes are compiled exactly as varlokc compiles its standard
// input. The answer holds the compile error as varlokc prints it (message,
// line and the span of the token the compiler read last), every function's
// tree as the listing prints it, the symbol table, and the span of every
// token of the text. After an error the tables hold what was compiled up to
// it, so the forms above a mistake still answer hover and navigation.
//
// The answer is left in the module's result buffer (host/module_results.h),
// valid until the next call.

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/output.h"
#include "common/standard_streams.h"
#include "common/tokenizer.h"
#include "common/tree_printer.h"
#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "compiler/source_map.h"
#include "compiler/symbols.h"
#include "host/json_writer.h"
#include "host/module_results.h"
#include "editors/lsp/src/occurrences.h"
#include "editors/lsp/src/token_spans.h"

namespace varlok::lsp {
namespace {

using host::JsonWriter;

constexpr const char* kObjectPath = "/work/a.obj";

std::string& answer = host::module_result();

compiler::SourceMap* source_map = nullptr;
std::string* listing = nullptr;  // where the compiler's output goes
// Each recorded function's tree, in the order of the source map's functions.
std::vector<std::string> trees;
Occurrences occurrences;
bool trees_kept = false;

// Every function's tree as the listing printed it, and the names in the
// code: both read the code heap before the resolution pass (or, after an
// error, where the compile stopped).
void keep_trees() {
  using namespace varlok::compiler;
  flush_output();
  trees.clear();
  for (const FunctionSource& fn : source_map->functions()) {
    std::string tree;
    capture_output(&tree);
    print_tree<CodeReader>(fn.definition);
    capture_output(listing);
    trees.push_back(std::move(tree));
  }
  occurrences = find_occurrences(*source_map, heap_top);
  trees_kept = true;
}

void write_span(JsonWriter& json, compiler::Span span) {
  json.begin_array();
  json.number(span.start);
  json.number(span.end);
  json.end_array();
}

// "error: MESSAGE at line N\n", the last line of the output, split.
std::string error_message(const std::string& output) {
  std::size_t end = output.size();
  if (end > 0 && output[end - 1] == '\n') --end;
  std::size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = output.substr(start, end - start);
  const std::string prefix = "error: ";
  std::size_t at = line.rfind(" at line ");
  if (line.compare(0, prefix.size(), prefix) != 0 || at == std::string::npos) return line;
  return line.substr(prefix.size(), at - prefix.size());
}

void write_symbols(JsonWriter& json) {
  using namespace varlok::compiler;
  json.key("symbols");
  json.begin_array();
  for (Word i = 0; i < symbol_count; ++i) {
    const Symbol& s = SymbolTable[i];
    json.begin_object();
    json.key("name");
    json.string(s.name);
    json.key("kind");
    json.number(s.kind);
    json.key("value");
    json.number(s.value);
    json.key("args");
    json.number(s.arg_count);
    json.key("slots");
    json.number(s.slot_count);
    json.end_object();
  }
  json.end_array();
}

void write_functions(JsonWriter& json) {
  json.key("functions");
  json.begin_array();
  const auto& functions = source_map->functions();
  for (std::size_t f = 0; f < functions.size(); ++f) {
    const compiler::FunctionSource& fn = functions[f];
    json.begin_object();
    json.key("name");
    json.string(fn.name);
    json.key("symbol");
    json.number(fn.symbol);
    json.key("pair");
    json.number(fn.definition);
    json.key("args");
    json.number(fn.arg_count);
    json.key("slotCount");
    json.number(fn.slot_count);
    json.key("form");
    write_span(json, fn.form);
    json.key("nameSpan");
    write_span(json, fn.name_span);
    json.key("tree");
    json.string(f < trees.size() ? trees[f] : std::string());
    json.end_object();
  }
  json.end_array();
}

void write_declarations(JsonWriter& json) {
  json.key("declarations");
  json.begin_array();
  for (const Declaration& d : occurrences.declarations) {
    json.begin_object();
    json.key("kind");
    json.string(kind_name(d.kind));
    json.key("name");
    json.string(d.name);
    json.key("span");
    write_span(json, d.span);
    json.key("function");
    json.number(d.function);
    json.key("value");
    json.number(d.value);
    json.end_object();
  }
  json.end_array();
}

void write_uses(JsonWriter& json) {
  json.key("uses");
  json.begin_array();
  for (const Use& u : occurrences.uses) {
    json.begin_object();
    json.key("kind");
    json.string(kind_name(u.kind));
    json.key("name");
    json.string(u.name);
    json.key("span");
    write_span(json, u.span);
    json.key("declaration");
    json.number(u.declaration);
    json.key("function");
    json.number(u.function);
    json.key("operand");
    json.number(u.operand);
    json.key("opcode");
    json.number(u.opcode);
    json.end_object();
  }
  json.end_array();
}

const char* class_name(TokenClass c) {
  switch (c) {
    case TokenClass::Open: return "(";
    case TokenClass::Close: return ")";
    case TokenClass::String: return "s";
    case TokenClass::Other: return "t";
  }
  return "t";
}

void write_tokens(JsonWriter& json, const std::vector<TokenSpan>& spans) {
  json.key("tokens");
  json.begin_array();
  for (const TokenSpan& t : spans) {
    json.begin_array();
    json.number(t.start);
    json.number(t.end);
    json.string(class_name(t.type));
    json.end_array();
  }
  json.end_array();
}

}  // namespace
}  // namespace varlok::lsp

using namespace varlok;
using namespace varlok::lsp;

extern "C" {

// The built-in names as the compiler's symbol table holds them before any
// source is read: [{"name", "kind"}] in symbol order, the kind being the
// compiler's (operator, access form, system call). Returns their count.
EMSCRIPTEN_KEEPALIVE int lsp_builtins() {
  using namespace varlok::compiler;
  answer.clear();
  reset_compiler();
  install_builtins();
  JsonWriter json(answer);
  json.begin_array();
  for (Word i = 0; i < symbol_count; ++i) {
    json.begin_object();
    json.key("name");
    json.string(SymbolTable[i].name);
    json.key("kind");
    json.string(SymbolTable[i].kind == AccessForm   ? "access form"
                : SymbolTable[i].kind == SystemCall ? "system call"
                                                    : "operator");
    json.end_object();
  }
  json.end_array();
  return static_cast<int>(symbol_count);
}

// Compiles `length` bytes of a document and leaves its description in the
// answer. Returns varlokc's exit status.
EMSCRIPTEN_KEEPALIVE int lsp_analyze(const char* source, int length) {
  answer.clear();
  trees.clear();
  occurrences = {};
  trees_kept = false;
  const std::string_view text(source, static_cast<std::size_t>(length));
  compiler::CompiledSource compiled;
  listing = &compiled.listing;
  compiler::SourceMap map;
  source_map = &map;
  compiler::compile_source(text, kObjectPath, compiled, keep_trees, &map);
  listing = nullptr;
  std::remove(kObjectPath);
  const int status = compiled.status;
  const std::string& output = compiled.listing;

  JsonWriter json(answer);
  json.begin_object();
  json.key("status");
  json.number(status);
  json.key("listing");
  json.string(output);
  json.key("error");
  if (status != 0) {
    TokenSpan at = last_token_span();
    json.begin_object();
    json.key("message");
    json.string(error_message(output));
    json.key("line");
    json.number(line_number);
    // Before the first token is read (a source too long to compile) there
    // is no token to point at.
    json.key("start");
    json.number(at.start);
    json.key("end");
    json.number(at.end);
    json.end_object();
  } else {
    json.null();
  }
  if (!trees_kept) keep_trees();
  write_symbols(json);
  write_functions(json);
  write_declarations(json);
  write_uses(json);

  // A second reading of the same bytes by the tokenizer alone, for the
  // tokens after the place where a compile stopped.
  reset_tokenizer(kCompilerTokenSize);
  {
    ScopedInput again(text);
    fill_source();
  }
  write_tokens(json, all_token_spans());
  json.end_object();
  source_map = nullptr;
  return status;
}

}  // extern "C"
