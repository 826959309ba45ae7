// The source recorder's bookkeeping: the span of the token read last, a
// stack of the elements announced and not yet paired (parallel to the
// expression compiler's element words) and a stack of the lists still open.

#include "compiler/source_map.h"

#include <algorithm>
#include <cstring>

#include "common/opcodes.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "compiler/expressions.h"
#include "compiler/symbols.h"

namespace varlok::compiler {

SourceRecorder* source_recorder = nullptr;

namespace {

const PairSource kUnknownPair{};

// Operands that name a symbol of the source: what the word's name is.
bool names_a_symbol(int opcode) {
  switch (opcode) {
    case OpCall:
    case OpGet:
    case OpPut:
    case OpLdx:
    case OpStx:
    case OpLd:
    case OpSt:
    case OpLdy:
    case OpSty:
      return true;
    default:
      return false;
  }
}

}  // namespace

SourceMap::SourceMap() : pairs_(kCodeHeapWords / 2) {}

SourceMap::~SourceMap() { stop(); }

void SourceMap::start() {
  source_recorder = this;
  recording_ = true;
}

void SourceMap::stop() {
  if (recording_ && source_recorder == this) source_recorder = nullptr;
  recording_ = false;
}

const PairSource& SourceMap::pair(Word index) const {
  if (index < 0 || index / 2 >= static_cast<Word>(pairs_.size())) return kUnknownPair;
  return pairs_[static_cast<std::size_t>(index / 2)];
}

TextPosition SourceMap::position_of(int offset) const {
  if (line_starts_.empty()) {
    line_starts_.push_back(0);
    for (int i = 0; i < text_end && i < kSourceBufferSize; ++i) {
      if (SourceBuffer[i] == '\n') line_starts_.push_back(i + 1);
    }
  }
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  int line = static_cast<int>(after - line_starts_.begin());
  return {line, offset - line_starts_[static_cast<std::size_t>(line - 1)] + 1};
}

std::string SourceMap::text_of(Span span) const {
  int start = std::clamp(span.start, 0, kSourceBufferSize);
  int end = std::clamp(span.end, start, kSourceBufferSize);
  return std::string(reinterpret_cast<const char*>(SourceBuffer) + start,
                     static_cast<std::size_t>(end - start));
}

// The tokenizer leaves its cursor right behind the token it delivered, and
// behind the closing quote of a string, which Token does not keep.
void SourceMap::token_read() {
  int end = std::min(cursor, text_end);
  int start = cursor - token_length - (Token[0] == '"' ? 1 : 0);
  start = std::clamp(start, 0, end);
  last_token_ = {start, end};
  ++tokens_in_form_;
  if (tokens_in_form_ == 2) form_name_ = last_token_;
}

void SourceMap::word_begins() { word_start_ = last_token_.start; }

std::string SourceMap::name_of_word(Word word) const {
  if (!is_instruction(word)) return std::string();
  int opcode = decode_word(word).opcode;
  if (names_a_symbol(opcode)) return Token;
  // A string's name is its literal as written; a constant's is its name.
  if (opcode == OpStr) return text_of(last_token_);
  if (opcode == OpLit && !is_number(Token)) return Token;
  return std::string();
}

void SourceMap::element(Word word) {
  elements_.push_back({{word_start_, last_token_.end}, name_of_word(word)});
}

void SourceMap::list_opened() { open_lists_.push_back(last_token_.start); }

SourceMap::Element SourceMap::take_element() {
  if (elements_.empty()) return {};
  Element e = std::move(elements_.back());
  elements_.pop_back();
  return e;
}

void SourceMap::set_pair(Word index, Span pair, Span head, const std::string& name) {
  if (index < 0 || index / 2 >= static_cast<Word>(pairs_.size())) return;
  pairs_[static_cast<std::size_t>(index / 2)] = {true, pair, head, name};
}

void SourceMap::element_paired(Word index) {
  Element e = take_element();
  set_pair(index, e.span, e.span, e.name);
}

void SourceMap::list_paired(Word index) {
  Element head = take_element();
  int start = head.span.start;
  if (!open_lists_.empty()) {
    start = open_lists_.back();
    open_lists_.pop_back();
  }
  Span list{start, last_token_.end};
  set_pair(index, list, head.span, head.name);
  elements_.push_back({list, std::string()});
}

void SourceMap::form_opened() {
  form_start_ = last_token_.start;
  tokens_in_form_ = 0;
  form_name_ = {};
}

void SourceMap::body_wrapped(Word index) {
  if (elements_.empty()) return;
  Element& body = elements_.back();
  set_pair(index, body.span, body.span, body.name);
  body.name.clear();  // the body is now the wrapping pair
}

void SourceMap::function_defined(Word symbol, Word body_pair, Word definition) {
  Element body = take_element();
  set_pair(body_pair, body.span, body.span, body.name);
  const Symbol& entry = SymbolTable[symbol];
  Span form{form_start_, last_token_.end};
  set_pair(definition, form, form, entry.name);
  functions_.push_back({entry.name, symbol, definition, entry.arg_count, entry.slot_count, form,
                        form_name_, std::move(pending_slots_)});
  pending_slots_.clear();
  elements_.clear();
  open_lists_.clear();
}

void SourceMap::local_declared(Word slot) { pending_slots_.push_back({Token, slot, last_token_}); }

void SourceMap::global_declared(Word index) { globals_.push_back({Token, index, last_token_}); }

void SourceMap::constant_declared(Word value) {
  constants_.push_back({Token, value, last_token_});
}

}  // namespace varlok::compiler
