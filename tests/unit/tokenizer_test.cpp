// Tests of the tokenizer: token shapes, line counting, the end of the text,
// the token capacity and the bounds of SourceBuffer.
#include "common/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/standard_streams.h"

namespace varlok {
namespace {

// Drives the tokenizer through its global state: a test puts a text behind standard input,
// fill_source loads it into SourceBuffer, and each next_token call leaves its result in Token,
// token_length and line_number. Loading writes the end marker and then a NUL behind the text, and
// many expected tokens follow from that. A last name with nothing after it takes the marker in, so
// "ab" comes out as "ab" plus the marker, while after a blank or a parenthesis the marker is a
// token of its own.
const std::string kEnd = "\x7f";  // the end-marker token
// Kept apart and joined with +, because a hex escape takes in every hex digit after it: "\xffab"
// would be read as one escape that is out of range.
const std::string k255 = "\xff";

class TokenizerTest : public testing::Test {
 protected:
  void SetUp() override { reset_tokenizer(kSimulatorTokenSize); }
  void TearDown() override { input_.reset(); }

  // Makes `text` the rest of standard input.
  void set_input(const std::string& text) {
    // The old input ends before text_ changes, so it never sees its text replaced under it.
    input_.reset();
    text_ = text;
    input_.emplace(text_);
  }

  void fill(const std::string& text) {
    set_input(text);
    fill_source();
  }

  // Declared before input_, so that it is destroyed after it.
  std::string text_;
  std::optional<ScopedInput> input_;
};

struct Expected {
  std::string token;
  int line;
};

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<Expected> tokens;
};

TEST_F(TokenizerTest, DeliversTokensAndLines) {
  const TokenCase cases[] = {
      {"empty input", "", {{kEnd, 1}, {"", 1}, {"", 1}}},
      {"')' last, no newline", "(a)", {{"(", 1}, {"a", 1}, {")", 1}, {kEnd, 1}, {"", 1}}},
      {"every line ends with a newline", "a\nb\n", {{"a", 1}, {"b", 2}, {kEnd, 3}}},
      {"a name runs into the end marker", "ab", {{"ab" + kEnd, 1}, {"", 1}}},
      {"';' inside a name", "a;b c\n", {{"a;b", 1}, {"c", 1}, {kEnd, 2}}},
      {"';' after a blank", "a ;b c\nd\n", {{"a", 1}, {"d", 2}, {kEnd, 3}}},
      {"'\"' inside a name, '(' ends it",
       "a\"b(c)\n",
       {{"a\"b", 1}, {"(", 1}, {"c", 1}, {")", 1}, {kEnd, 2}}},
      {"a string followed by letters", "\"ab\"cd\n", {{"\"ab", 1}, {"cd", 1}, {kEnd, 2}}},
      {"a string keeps blanks, parentheses and ';'",
       "\"a (b) ;c\" d\n",
       {{"\"a (b) ;c", 1}, {"d", 1}, {kEnd, 2}}},
      {"a comment on line 1", "; note\nx\n", {{"x", 2}, {kEnd, 3}}},
      {"comments on consecutive lines", ";;\n;x\ny", {{"y" + kEnd, 3}}},
      {"a newline inside a string is not counted",
       "\"a\nb\" c\n",
       {{"\"a\nb", 1}, {"c", 1}, {kEnd, 2}}},
      {"byte 255",
       k255 + "ab a" + k255 + "b\n",
       {{k255, 1}, {"ab", 1}, {"a" + k255 + "b", 1}, {kEnd, 2}}},
      {"NUL where a token begins",
       std::string("a \0bc d\n", 8),
       {{"a", 1}, {"", 1}, {"d", 1}, {kEnd, 2}}},
      {"carriage return is an ordinary byte", "a\r\nb\n", {{"a\r", 1}, {"b", 2}, {kEnd, 3}}},
      {"tabs are blanks", "\ta\tb\n", {{"a", 1}, {"b", 1}, {kEnd, 2}}},
      {"a comment on the last line without newline", "a ;c", {{"a", 1}, {kEnd, 1}, {"", 1}}},
      {"a text that is one comment", ";c", {{kEnd, 1}, {"", 1}}},
      {"a string without closing quote", "\"ab", {{"\"ab" + kEnd, 1}, {"", 1}, {"", 1}}},
      {"byte 127 inside the text",
       "a " + kEnd + " b" + kEnd + "c\n",
       {{"a", 1}, {kEnd, 1}, {"b" + kEnd + "c", 1}, {kEnd, 2}}},
  };
  for (const TokenCase& c : cases) {
    // Filling does not wipe what an earlier, longer case left behind the new NUL, so the order of
    // the cases can matter to tokens expected after the end marker.
    fill(c.text);
    for (std::size_t k = 0; k < c.tokens.size(); ++k) {
      SCOPED_TRACE(testing::Message() << c.name << ", token " << k);
      next_token();
      EXPECT_EQ(std::string(Token), c.tokens[k].token);
      EXPECT_EQ(line_number, c.tokens[k].line);
    }
  }
}

// The length counts the NUL, 'b' and 'c', though Token reads as empty; the parenthesis ends the
// run and is delivered next.
TEST_F(TokenizerTest, NulTokenPassesOverTheBytesUpToTheNextTerminator) {
  fill(std::string("\0bc(d", 5));
  next_token();
  EXPECT_EQ(Token[0], 0);
  EXPECT_EQ(token_length, 3);
  EXPECT_EQ(std::string(next_token()), "(");
}

TEST_F(TokenizerTest, LongTokensAreCutAtCapacityAndFullyConsumed) {
  struct Case {
    int capacity;
    std::string token;
    std::size_t kept;
  };
  const Case cases[] = {
      {kCompilerTokenSize, std::string(79, 'x'), 79},
      {kCompilerTokenSize, std::string(80, 'x'), 79},
      {kCompilerTokenSize, std::string(500, 'x'), 79},
      {kCompilerTokenSize, "\"" + std::string(78, 's'), 79},
      {kCompilerTokenSize, "\"" + std::string(79, 's'), 79},
      {kSimulatorTokenSize, std::string(199, 'x'), 199},
      {kSimulatorTokenSize, std::string(250, 'x'), 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", length " << c.token.size());
    // SetUp chose the simulator's capacity, so each case sets its own before its text is loaded.
    reset_tokenizer(c.capacity);
    // A string case gets its closing quote here. That quote is neither kept nor counted, while the
    // opening one is both.
    bool is_string = c.token[0] == '"';
    fill(c.token + (is_string ? "\" y\n" : " y\n"));
    next_token();
    EXPECT_EQ(std::string(Token), c.token.substr(0, c.kept));
    // The length is that of the whole token, not of the part kept: 500 for the name cut to 79
    // bytes.
    EXPECT_EQ(token_length, static_cast<int>(c.token.size()));
    EXPECT_EQ(std::string(next_token()), "y");
  }
}

TEST_F(TokenizerTest, FillStartsANewTextAtLineOne) {
  EXPECT_EQ(line_number, 0);
  // Before any fill the buffer holds only the end marker.
  EXPECT_EQ(std::string(next_token()), kEnd);
  fill("a\nb\n");
  EXPECT_EQ(line_number, 1);
  next_token();
  next_token();
  // The newline after "b" is not counted until the next token is asked for.
  EXPECT_EQ(line_number, 2);
  fill("c");
  EXPECT_EQ(line_number, 1);
  EXPECT_EQ(std::string(next_token()), "c" + kEnd);
}

TEST_F(TokenizerTest, ShorterTextLeavesTheRestOfTheEarlierOneBehindItsNul) {
  fill("aaa bbb ccc\n");
  fill("x");
  // "x", the marker and the NUL overwrite "aaa", and the blank at index 3 survives. The NUL gives
  // the empty token, which ends at that blank, and "bbb" follows from index 4.
  const std::string expected[] = {"x" + kEnd, "", "bbb", "ccc"};
  for (const std::string& token : expected) EXPECT_EQ(std::string(next_token()), token);
}

TEST_F(TokenizerTest, PastEndTurnsTrueOnceTheEndMarkerIsConsumed) {
  // The blank keeps the marker out of the name, so the state before and after the marker can be
  // checked separately.
  fill("a ");
  next_token();
  EXPECT_FALSE(past_end());
  EXPECT_EQ(std::string(next_token()), kEnd);
  EXPECT_TRUE(past_end());
}

TEST_F(TokenizerTest, ReadsAtMost49998BytesAndLeavesTheRestUnread) {
  std::string text(kMaxSourceBytes, 'a');
  fill(text + "Zrest");
  EXPECT_EQ(text_end, kMaxSourceBytes);
  EXPECT_EQ(SourceBuffer[kMaxSourceBytes - 1], 'a');
  EXPECT_EQ(SourceBuffer[kMaxSourceBytes], kEndMarker);
  EXPECT_EQ(SourceBuffer[kMaxSourceBytes + 1], 0);
  // The first byte that did not fit is still next in the stream, so loading took no byte too many.
  EXPECT_EQ(std::fgetc(source_input), 'Z');
}

// Texts of exactly 49998 bytes whose last token leaves the cursor at or near
// the last byte of SourceBuffer; further requests must stay inside it.
TEST_F(TokenizerTest, RequestsPastAFullBufferStayInside) {
  const std::size_t n = kMaxSourceBytes;
  struct Case {
    const char* name;
    std::string text;
    std::string last_token;
  };
  const Case cases[] = {
      {"one name filling the text", std::string(n, 'a'), std::string(199, 'a')},
      {"a comment without newline", std::string(n - 2, ' ') + ";c", kEnd},
      {"a string without closing quote", std::string(n - 1, ' ') + "\"", "\"" + kEnd},
      {"'(' as the last byte", std::string(n - 1, ' ') + "(", "("},
      {"only blanks", std::string(n, '\n'), kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A text one byte short would no longer put the marker and the NUL at their last possible
    // places.
    ASSERT_EQ(c.text.size(), n);
    fill(c.text);
    EXPECT_EQ(std::string(next_token()), c.last_token);
    for (int k = 0; k < 6; ++k) {
      next_token();
      // A parenthesis is a whole token, so here the marker is still to come and is the first
      // further token. In the other cases the last token already took it in.
      if (c.last_token == "(" && k == 0) {
        EXPECT_EQ(std::string(Token), kEnd);
        continue;
      }
      EXPECT_EQ(std::string(Token), "");
      EXPECT_LE(cursor, kSourceBufferSize);
      EXPECT_TRUE(past_end());
    }
  }
}

}  // namespace
}  // namespace varlok
