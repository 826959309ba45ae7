// A recorder of where the compiled code came from, for tools that show a
// program's trees and its run against its source text (the playground).
//
// It exists only in builds that define VARLOK_RECORD_SOURCE. In every other
// build, varlokc's among them, the hooks expand to nothing (or to the value
// they stand around), and the compiler compiles to the same machine code as
// without them.
//
// The hooks follow the expression compiler's own stacks: every element of a
// list (an atom, an access form, a nested list) is announced once its word is
// known, and every pair made from the elements announced so far takes them
// back, last first, exactly as the compiler takes its element words.
#pragma once

#include "common/bounds.h"

#ifdef VARLOK_RECORD_SOURCE

namespace varlok::compiler {

struct SourceRecorder {
  virtual ~SourceRecorder() = default;
  // A token was read into Token (the tokenizer's cursor stands behind it).
  virtual void token_read() = 0;
  // The word of an element begins with the current token.
  virtual void word_begins() = 0;
  // The element whose word began last ends with the current token; its word
  // is `word`.
  virtual void element(Word word) = 0;
  // A list begins with the current token, its "(".
  virtual void list_opened() = 0;
  // Pair `index` holds the element announced last, which it takes back.
  virtual void element_paired(Word index) = 0;
  // Pair `index` is the first pair of the list opened last, whose head is
  // the element announced last; the list, now closed by the current token,
  // becomes an element itself.
  virtual void list_paired(Word index) = 0;
  // A top-level form begins with the current token, its "(".
  virtual void form_opened() = 0;
  // Pair `index` wraps the body announced last, which stays announced.
  virtual void body_wrapped(Word index) = 0;
  // The definition of function `symbol` is complete: `body_pair` takes the
  // body announced last, `definition` is its definition pair.
  virtual void function_defined(Word symbol, Word body_pair, Word definition) = 0;
  // The current token was declared as slot `slot` of the function being
  // compiled.
  virtual void local_declared(Word slot) = 0;
  // The current token was declared as a global (data word `index`) or as a
  // constant of value `value`.
  virtual void global_declared(Word index) = 0;
  virtual void constant_declared(Word value) = 0;
};

extern SourceRecorder* source_recorder;

}  // namespace varlok::compiler

#define VARLOK_RECORD(call)                                                   \
  do {                                                                        \
    if (::varlok::compiler::source_recorder != nullptr)                       \
      ::varlok::compiler::source_recorder->call;                              \
  } while (0)

#else

#define VARLOK_RECORD(call) ((void)0)

#endif
