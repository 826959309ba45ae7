// The tokenizer's state and its two operations. Every byte is read through
// byte_at, which reads NUL beyond the buffer, so no request can leave it.

#include "common/tokenizer.h"

#include <cstring>

namespace varlok {

unsigned char SourceBuffer[kSourceBufferSize];
int cursor = 0;
Word line_number = 0;
char Token[kMaxTokenSize];
int token_capacity = kMaxTokenSize;
int token_length = 0;
int text_end = 0;
std::FILE* source_input = stdin;

namespace {

// The byte at position p; everything beyond the buffer reads as NUL.
inline int byte_at(int p) { return p < kSourceBufferSize ? SourceBuffer[p] : 0; }

inline bool is_terminator(int c) {
  return c == '(' || c == ')' || c == ' ' || c == '\t' || c == '\n' || c == 0;
}

inline int clamp_position(int p) { return p < kSourceBufferSize ? p : kSourceBufferSize; }

// Copies bytes [from, from + length) into Token, cut at its capacity.
void set_token(int from, int length) {
  token_length = length;
  int keep = length < token_capacity - 1 ? length : token_capacity - 1;
  for (int k = 0; k < keep; ++k) Token[k] = static_cast<char>(byte_at(from + k));
  Token[keep] = 0;
}

// Passes over blanks and comments, counting the newlines.
void skip_blanks() {
  for (;;) {
    int c = byte_at(cursor);
    if (c == ' ' || c == '\t') {
      ++cursor;
    } else if (c == '\n') {
      ++line_number;
      ++cursor;
    } else if (c == ';') {
      // A comment runs to its newline; without one it ends at the end of the
      // text (so the end marker still follows) or of the buffer.
      int limit = cursor <= text_end ? text_end : kSourceBufferSize;
      while (cursor < limit && SourceBuffer[cursor] != '\n') ++cursor;
      if (cursor == limit) return;
      ++line_number;
      ++cursor;
    } else {
      return;
    }
  }
}

}  // namespace

void fill_source() {
  std::size_t n = std::fread(SourceBuffer, 1, kMaxSourceBytes, source_input);
  SourceBuffer[n] = kEndMarker;
  SourceBuffer[n + 1] = 0;
  text_end = static_cast<int>(n);
  cursor = 0;
  line_number = 1;
}

const char* next_token() {
  skip_blanks();
  int c = byte_at(cursor);
  if (c == '(' || c == ')' || c == 255) {
    set_token(cursor, 1);
    cursor = clamp_position(cursor + 1);
  } else if (c == '"') {
    int end = cursor + 1;
    while (byte_at(end) != '"' && byte_at(end) != 0) ++end;
    set_token(cursor, end - cursor);
    cursor = clamp_position(end + 1);
  } else {
    int end = cursor + 1;
    while (!is_terminator(byte_at(end))) ++end;
    set_token(cursor, end - cursor);
    cursor = clamp_position(end);
  }
  return Token;
}

bool past_end() { return cursor > text_end; }

void reset_tokenizer(int capacity) {
  std::memset(SourceBuffer, 0, sizeof SourceBuffer);
  SourceBuffer[0] = kEndMarker;
  text_end = 0;
  cursor = 0;
  line_number = 0;
  Token[0] = 0;
  token_length = 0;
  token_capacity = capacity;
  source_input = stdin;
}

}  // namespace varlok
