// The byte spans of tokens as the core's tokenizer delivers them, for the
// editor: where the compiler's last token lies when it stops with an error,
// and every token of a text (what a position in the document stands on).
#pragma once

#include <vector>

namespace varlok::lsp {

enum class TokenClass { Open, Close, String, Other };

struct TokenSpan {
  int start = 0;
  int end = 0;  // one past the last byte of the text the token covers
  TokenClass type = TokenClass::Other;
};

// The span of the token the tokenizer delivered last, read from its state
// (its cursor stands behind the token). A token that ran past the end of the
// text is cut at the text's end.
TokenSpan last_token_span();

// Every token of the text now in SourceBuffer, from its start, in order,
// up to the end of the text. The tokenizer is left behind the text.
std::vector<TokenSpan> all_token_spans();

}  // namespace varlok::lsp
