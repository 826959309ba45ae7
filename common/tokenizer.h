// The tokenizer: cuts a text held in SourceBuffer into tokens, one per
// request, and counts the lines it passes.
//
// SourceBuffer holds the text, then the end marker (byte 127), then a NUL.
// Blanks are space, tab, newline and ';' (a comment to the end of its line).
// '(' , ')' and byte 255 are one-byte tokens; '"' starts a string token that
// keeps its opening quote and drops its closing one; any other token runs up
// to the next '(' ')' space tab newline or NUL.
//
// Invariants: no scan reads outside SourceBuffer (the bytes beyond it read as
// NUL, so requests past the end deliver empty tokens), Token is never
// overrun (a longer token is cut at token_capacity - 1 bytes; token_length
// keeps its full length so that a caller can refuse it), and a comment on the
// last line without a newline ends at the end of the text.
#pragma once

#include <cstdio>

#include "common/bounds.h"

namespace varlok {

extern unsigned char SourceBuffer[kSourceBufferSize];
extern int cursor;       // first byte not yet consumed
extern Word line_number;  // current line, from 1 after fill_source
extern char Token[kMaxTokenSize];
extern int token_capacity;  // bytes of Token in use by this program, NUL included
extern int token_length;    // length of the last token before any cut
extern int text_end;        // position of the end marker of the current text
extern std::FILE* source_input;  // where fill_source reads (standard input)

// Reads up to kMaxSourceBytes bytes from source_input and starts a new text.
void fill_source();
// Passes over blanks and comments and delivers the next token in Token.
const char* next_token();
// True once a request has moved past the end of the current text.
bool past_end();
// Back to the state at program start: an empty text, line 0.
void reset_tokenizer(int capacity);

}  // namespace varlok
