// Declarations from the source map's tables, uses from its pairs: each pair's
// head word (as the compiler made it) says what the name at the head's span
// became.

#include "editors/lsp/src/occurrences.h"

#include <algorithm>

#include "common/opcodes.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "compiler/expressions.h"
#include "compiler/symbols.h"

namespace varlok::lsp {
namespace {

using compiler::Span;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The last token of a head span such as "set r" or "sys 1": the variable or
// the number that the form read after itself.
Span last_token_of(Span span) {
  int start = span.end;
  while (start > span.start && !is_blank(SourceBuffer[start - 1])) --start;
  return {start, span.end};
}

// The first token of such a span: the form's own name.
Span first_token_of(Span span) {
  int end = span.start;
  while (end < span.end && !is_blank(SourceBuffer[end]) && SourceBuffer[end] != ';') ++end;
  return {span.start, end};
}

bool one_token(Span span) { return first_token_of(span).end == span.end; }

int enclosing_function(const compiler::SourceMap& map, int offset) {
  const auto& functions = map.functions();
  for (std::size_t f = 0; f < functions.size(); ++f) {
    if (functions[f].form.start <= offset && offset < functions[f].form.end) return static_cast<int>(f);
  }
  return -1;
}

class Finder {
 public:
  Finder(const compiler::SourceMap& map, Occurrences& out) : map_(map), out_(out) {}

  void declarations() {
    const auto& functions = map_.functions();
    for (std::size_t f = 0; f < functions.size(); ++f) {
      const compiler::FunctionSource& fn = functions[f];
      out_.declarations.push_back({NameKind::Function, fn.name, fn.name_span, static_cast<int>(f), fn.definition});
      for (const compiler::SlotName& slot : fn.slots) {
        NameKind kind = slot.slot <= fn.arg_count ? NameKind::Parameter : NameKind::Local;
        out_.declarations.push_back({kind, slot.name, slot.span, static_cast<int>(f), slot.slot});
      }
    }
    for (const compiler::DeclaredName& g : map_.globals()) {
      out_.declarations.push_back({NameKind::Global, g.name, g.span, -1, g.value});
    }
    for (const compiler::DeclaredName& c : map_.constants()) {
      out_.declarations.push_back({NameKind::Constant, c.name, c.span, -1, c.value});
    }
  }

  void uses(Word code_top) {
    for (Word p = kFirstPair; p < code_top && p < kCodeHeapWords; p += 2) {
      const compiler::PairSource& s = map_.pair(p);
      if (!s.known || s.head.empty()) continue;
      use_of(compiler::CodeHeap[p], s);
    }
    std::sort(out_.uses.begin(), out_.uses.end(),
              [](const Use& a, const Use& b) { return a.span.start < b.span.start; });
  }

 private:
  void add(NameKind kind, const std::string& name, Span span, int declaration, Word operand, int opcode) {
    out_.uses.push_back({kind, name, span, declaration, enclosing_function(map_, span.start), operand, opcode});
  }

  // The latest declaration of `name` of one of `kinds` that starts before
  // `offset`; any offset when `before` is false.
  int latest(const std::string& name, std::initializer_list<NameKind> kinds, int offset, bool before) {
    int found = -1;
    for (std::size_t d = 0; d < out_.declarations.size(); ++d) {
      const Declaration& decl = out_.declarations[d];
      if (decl.name != name || std::find(kinds.begin(), kinds.end(), decl.kind) == kinds.end()) continue;
      if (before && decl.span.start >= offset) continue;
      if (found < 0 || decl.span.start > out_.declarations[static_cast<std::size_t>(found)].span.start) {
        found = static_cast<int>(d);
      }
    }
    return found;
  }

  // The definition a call reaches: the one the name's symbol holds.
  int callee(const std::string& name, Word symbol) {
    using compiler::SymbolTable;
    if (symbol >= 0 && symbol < compiler::symbol_count && SymbolTable[symbol].kind == compiler::Function) {
      for (std::size_t d = 0; d < out_.declarations.size(); ++d) {
        const Declaration& decl = out_.declarations[d];
        if (decl.kind == NameKind::Function && decl.value == SymbolTable[symbol].value) return static_cast<int>(d);
      }
    }
    return latest(name, {NameKind::Function}, 0, false);
  }

  void use_of(Word word, const compiler::PairSource& s) {
    if (word == 0) {
      // A name that was not declared where it stands compiles to nothing.
      if (one_token(s.head) && SourceBuffer[s.head.start] != '"' && SourceBuffer[s.head.start] != '(') {
        std::string text = map_.text_of(s.head);
        if (!compiler::is_number(text.c_str())) add(NameKind::Undefined, text, s.head, -1, 0, 0);
      }
      return;
    }
    if (!is_instruction(word)) return;
    Decoded d = decode_word(word);
    switch (d.opcode) {
      case OpCall:
        add(NameKind::Function, s.name, s.head, callee(s.name, d.operand), d.operand, d.opcode);
        return;
      case OpGet:
        local_use(s.name, s.head, d);
        return;
      case OpPut:
      case OpLdx:
      case OpStx:
        local_use(s.name, access_form(s.head, d), d);
        return;
      case OpLd:
        global_use(s.name, s.head, d);
        return;
      case OpSt:
      case OpLdy:
      case OpSty:
        global_use(s.name, access_form(s.head, d), d);
        return;
      case OpLit:
        if (!s.name.empty()) {
          add(NameKind::Constant, s.name, s.head, latest(s.name, {NameKind::Constant}, 0, false), d.operand,
              d.opcode);
        }
        return;
      case OpSys: {
        Span keyword = first_token_of(s.head);
        add(NameKind::Builtin, map_.text_of(keyword), keyword, -1, 0, d.opcode);
        Span number = last_token_of(s.head);
        if (number.start > keyword.start) add(NameKind::SystemNumber, map_.text_of(number), number, -1, d.operand, d.opcode);
        return;
      }
      case OpStr:
      case OpFun:
        return;
      default:
        // An operator, or a word the compiler made from a name in a way
        // not listed above.
        if (one_token(s.head)) add(NameKind::Builtin, map_.text_of(s.head), s.head, -1, 0, d.opcode);
        return;
    }
  }

  // An access form's own name as a built-in use; returns the span of the
  // variable it read.
  Span access_form(Span head, Decoded d) {
    Span keyword = first_token_of(head);
    add(NameKind::Builtin, map_.text_of(keyword), keyword, -1, 0, d.opcode);
    return last_token_of(head);
  }

  void local_use(const std::string& name, Span span, Decoded d) {
    int decl = latest(name, {NameKind::Parameter, NameKind::Local}, span.start, true);
    NameKind kind = decl >= 0 ? out_.declarations[static_cast<std::size_t>(decl)].kind : NameKind::Local;
    add(kind, name, span, decl, d.operand, d.opcode);
  }

  void global_use(const std::string& name, Span span, Decoded d) {
    int decl = latest(name, {NameKind::Global}, span.start, true);
    add(decl >= 0 ? NameKind::Global : NameKind::Other, name, span, decl, d.operand, d.opcode);
  }

  const compiler::SourceMap& map_;
  Occurrences& out_;
};

}  // namespace

Occurrences find_occurrences(const compiler::SourceMap& map, Word code_top) {
  Occurrences out;
  Finder finder(map, out);
  finder.declarations();
  finder.uses(code_top);
  return out;
}

const char* kind_name(NameKind kind) {
  switch (kind) {
    case NameKind::Function: return "function";
    case NameKind::Parameter: return "parameter";
    case NameKind::Local: return "local";
    case NameKind::Global: return "global";
    case NameKind::Constant: return "constant";
    case NameKind::Builtin: return "builtin";
    case NameKind::SystemNumber: return "sys";
    case NameKind::Undefined: return "undefined";
    case NameKind::Other: return "other";
  }
  return "other";
}

}  // namespace varlok::lsp
