// Where every pair and instruction word of a compile came from: the source
// recorder (compiler/source_recorder.h) that keeps, for each pair it sees
// made, the bytes of the token or list it stands for and of its head word,
// the name an operand refers to, and each function's, global's and
// constant's names. Built only with VARLOK_RECORD_SOURCE.
//
// A span is a half-open range of byte offsets into SourceBuffer; its text is
// exactly one token (a name, number or string with its quotes), an access
// form or system call with the token it reads (`set r`, `sys 1`), or a whole
// list from its "(" to its ")".
#pragma once

#include <string>
#include <vector>

#include "common/bounds.h"
#include "compiler/source_recorder.h"

namespace varlok::compiler {

struct Span {
  int start = 0;
  int end = 0;  // one past the last byte
  bool empty() const { return end <= start; }
};

// A position in the text: line from 1 (newline bytes before it, plus 1) and
// column from 1, in bytes.
struct TextPosition {
  int line = 0;
  int column = 0;
};

struct PairSource {
  bool known = false;
  Span pair;         // the element or list the pair stands for
  Span head;         // the token or list its head word came from
  std::string name;  // the name the head word's operand refers to, or ""
};

struct SlotName {
  std::string name;
  Word slot;
  Span span;
};

struct FunctionSource {
  std::string name;
  Word symbol;
  Word definition;  // the definition pair
  Word arg_count;
  Word slot_count;
  Span form;       // the whole (def ...) form
  Span name_span;  // the function's name token
  std::vector<SlotName> slots;  // in declaration order, parameters first
};

struct DeclaredName {
  std::string name;
  Word value;  // a global's data index, a constant's number
  Span span;
};

class SourceMap final : public SourceRecorder {
 public:
  SourceMap();

  // Starts recording: the map becomes the compiler's source recorder until
  // stop() or its destruction.
  void start();
  void stop();
  ~SourceMap() override;

  // What pair `index` came from; an unknown pair (never made, or outside
  // the code heap) has known == false.
  const PairSource& pair(Word index) const;
  const std::vector<FunctionSource>& functions() const { return functions_; }
  const std::vector<DeclaredName>& globals() const { return globals_; }
  const std::vector<DeclaredName>& constants() const { return constants_; }

  // The text position of byte offset `offset` of SourceBuffer (a span's
  // last byte is at end - 1).
  TextPosition position_of(int offset) const;
  // The bytes of a span, as they stand in SourceBuffer.
  std::string text_of(Span span) const;

  void token_read() override;
  void word_begins() override;
  void element(Word word) override;
  void list_opened() override;
  void element_paired(Word index) override;
  void list_paired(Word index) override;
  void form_opened() override;
  void body_wrapped(Word index) override;
  void function_defined(Word symbol, Word body_pair, Word definition) override;
  void local_declared(Word slot) override;
  void global_declared(Word index) override;
  void constant_declared(Word value) override;

 private:
  struct Element {
    Span span;
    std::string name;
  };

  void set_pair(Word index, Span pair, Span head, const std::string& name);
  Element take_element();
  std::string name_of_word(Word word) const;

  std::vector<PairSource> pairs_;  // by pair index / 2
  std::vector<FunctionSource> functions_;
  std::vector<DeclaredName> globals_;
  std::vector<DeclaredName> constants_;
  std::vector<SlotName> pending_slots_;
  std::vector<Element> elements_;  // announced and not yet paired
  std::vector<int> open_lists_;    // where each open list's "(" starts
  mutable std::vector<int> line_starts_;
  Span last_token_;
  int word_start_ = 0;
  int form_start_ = 0;
  int tokens_in_form_ = 0;
  Span form_name_;
  bool recording_ = false;
};

}  // namespace varlok::compiler
