// Token spans from the tokenizer's own state: after a delivery its cursor
// stands on the terminator of an ordinary token, behind a one-byte
// delimiter, or behind the closing quote of a string, and token_length keeps
// the length before any cut. So the start of the token follows from the
// cursor, the length and the token's first byte.

#include "editors/lsp/src/token_spans.h"

#include "common/tokenizer.h"

namespace varlok::lsp {

TokenSpan last_token_span() {
  TokenSpan span;
  unsigned char first = static_cast<unsigned char>(Token[0]);
  if (token_length == 1 && (first == '(' || first == ')' || first == 255)) {
    span.start = cursor - 1;
    span.end = cursor;
    span.type = first == '(' ? TokenClass::Open : first == ')' ? TokenClass::Close : TokenClass::Other;
  } else if (token_length > 0 && first == '"') {
    // The cursor moved past the body and one byte more: the closing quote,
    // or the NUL behind the text when the quote is missing.
    span.start = cursor - 1 - token_length;
    span.end = cursor;
    span.type = TokenClass::String;
  } else {
    span.start = cursor - token_length;
    span.end = cursor;
  }
  if (span.start < 0) span.start = 0;
  if (span.end > text_end) span.end = text_end;
  if (span.start > span.end) span.start = span.end;
  return span;
}

std::vector<TokenSpan> all_token_spans() {
  std::vector<TokenSpan> spans;
  for (;;) {
    next_token();
    TokenSpan span = last_token_span();
    if (span.end > span.start) spans.push_back(span);
    if (past_end() || cursor >= text_end) break;
  }
  return spans;
}

}  // namespace varlok::lsp
