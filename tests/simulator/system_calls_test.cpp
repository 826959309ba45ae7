// Tests of the system calls: token input into the token area, character
// input, the line count, the heap top, printing and stopping, and the numbers
// without an action.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/simulator/harness.h"
#include "simulator/loader.h"
#include "simulator/simulator_driver.h"
#include "simulator/machine.h"

namespace varlok::simulator {
namespace {

using harness::evaluate_tree;
using harness::Evaluation;
using harness::lit;
using harness::StandardInput;
using harness::Trees;
using harness::word_of;

// Evaluates single system calls and checks their value, their output and the words they leave in
// Memory. Input takes two steps: call 11 reads all remaining standard input as a text, and call 3
// then copies the next token into the token area, one character per word, ended by a 0 word. Call
// 4 takes single characters from the same stream, and call 12 prints the line count. The area's
// address is a global that has to be set again after every reset.
constexpr Word kTokenArea = 5000;

class SystemCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_simulator();
    token_area = kTokenArea;
  }

  // (sys.n arg), evaluated at once.
  Evaluation sys(int number, Word arg = lit(0)) {
    Trees t(trees_next_);
    Word tree = t.op_with(OpSys, number, {arg});
    // The next call builds its tree behind this one, so earlier trees are not overwritten. Tests
    // that build their own trees start at 100 or higher to stay clear of these.
    trees_next_ = t.next();
    return evaluate_tree(tree);
  }

  // The token area's words up to and including its first 0 word.
  static std::vector<Word> token_words() {
    std::vector<Word> words;
    // The loop has no upper bound and relies on the 0 word that ends a token.
    for (Word i = kTokenArea;; ++i) {
      words.push_back(Memory[i]);
      if (Memory[i] == 0) return words;
    }
  }

  static std::vector<Word> words_of(const std::string& text) {
    std::vector<Word> words;
    // Whether plain char is signed depends on the platform. The cast makes byte 0xff count as -1
    // everywhere, as the token area stores it.
    for (char c : text) words.push_back(static_cast<signed char>(c));
    words.push_back(0);
    return words;
  }

  Word trees_next_ = 2;
};

TEST_F(SystemCallTest, TokenBeforeAnyFillIsTheEndMarker) {
  Evaluation e = sys(3);
  EXPECT_EQ(e.value, kTokenArea);
  // With no text to read, the token is the single character 0x7f, which marks the end.
  EXPECT_EQ(token_words(), words_of("\x7f"));
  EXPECT_EQ(sys(12).output, " line 0 ");
}

TEST_F(SystemCallTest, TokensOverwriteOneAnother) {
  StandardInput in("first two\n");
  EXPECT_EQ(sys(11).value, 0);
  EXPECT_EQ(sys(3).value, kTokenArea);
  EXPECT_EQ(token_words(), words_of("first"));
  EXPECT_EQ(sys(3).value, kTokenArea);
  EXPECT_EQ(token_words(), words_of("two"));
  // "two" and its 0 word cover words 0 to 3, so word 4 keeps the last letter of "first". Readers
  // must stop at the 0 word.
  EXPECT_EQ(Memory[kTokenArea + 4], 't');  // left over from "first"
  EXPECT_EQ(sys(12).output, " line 1 ");
  sys(3);
  EXPECT_EQ(token_words(), words_of("\x7f"));
  EXPECT_EQ(sys(12).output, " line 2 ");
  // The end marker is given once; the call after it stores an empty token.
  sys(3);
  EXPECT_EQ(token_words(), words_of(""));
}

TEST_F(SystemCallTest, TokenBytesAreStoredSigned) {
  StandardInput in("\xc8x \xff\n");
  sys(11);
  sys(3);
  // Byte 0xc8 is 200, stored as 200 - 256 = -56.
  EXPECT_EQ(token_words(), (std::vector<Word>{-56, 'x', 0}));
  sys(3);
  EXPECT_EQ(token_words(), (std::vector<Word>{-1, 0}));
}

TEST_F(SystemCallTest, TokenAreaHoldsSeventyNineCharacters) {
  struct Case {
    std::string token;
    bool fits;
  };
  // 79 characters and the closing 0 word fill the area's 80 words. The opening quote of a string
  // counts as a character, so 78 more fit after it.
  const Case cases[] = {
      {std::string(79, 'a'), true},         {std::string(80, 'a'), false},
      {std::string(300, 'a'), false},       {"\"" + std::string(78, 's'), true},
      {"\"" + std::string(79, 's'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.token.size());
    reset_simulator();
    token_area = kTokenArea;
    // The closing quote is added to the input alone, because the stored token does not include it.
    StandardInput in(c.token + (c.token[0] == '"' ? "\" " : " "));
    sys(11);
    Evaluation e = sys(3);
    if (c.fits) {
      EXPECT_FALSE(e.exit_status.has_value());
      EXPECT_EQ(token_words(), words_of(c.token));
    } else {
      EXPECT_EQ(e.output, "error: token too long\n");
      EXPECT_EQ(e.exit_status, 1);
      // The area ends at word 79, so the word behind it must be untouched even when the token is
      // refused.
      EXPECT_EQ(Memory[kTokenArea + 80], 0);
    }
  }
}

TEST_F(SystemCallTest, CharacterInputAndBlockInputShareOneStream) {
  // The literal is split because "\xffb" would be read as one hexadecimal escape.
  StandardInput in(
      "A\xff"
      "b c\n");
  EXPECT_EQ(sys(4).value, 'A');
  // Character input yields bytes as 0 to 255, so byte 0xff stays distinct from the -1 that means
  // the end of the input.
  EXPECT_EQ(sys(4).value, 255);
  sys(11);
  sys(3);
  EXPECT_EQ(token_words(), words_of("b"));
  // The fill took the whole rest of the stream, so no character is left here, although the token
  // "c" has not been fetched yet.
  EXPECT_EQ(sys(4).value, -1);
  EXPECT_EQ(sys(4).value, -1);
  // A second fill finds the input used up: an empty text.
  sys(11);
  sys(3);
  EXPECT_EQ(token_words(), words_of("\x7f"));
  EXPECT_EQ(sys(12).output, " line 1 ");
}

TEST_F(SystemCallTest, HeapTopAndNew) {
  heap_top = 700;
  EXPECT_EQ(sys(9).value, 700);
  Trees t(100);
  evaluate_tree(t.op(OpNew, {lit(10)}));
  EXPECT_EQ(sys(9).value, 710);
}

TEST_F(SystemCallTest, PrintsNumbersCharactersAndTrees) {
  Trees t(1000);
  Word minus_five = t.op(OpSub, {lit(0), lit(5)});
  Word int_min = t.op(OpShl, {lit(1), lit(31)});
  Word minus_one = t.op(OpSub, {lit(0), lit(1)});
  struct Case {
    int number;
    Word arg;
    std::string output;
  };
  // Call 2 prints the low eight bits: 321 is 256 + 65 and gives "A". Call 10 expects a tree's
  // index as its value, so the tree is wrapped in a literal; passed directly, it would be
  // evaluated to -5 first.
  const Case cases[] = {
      {1, minus_five, "-5"},
      {1, int_min, "-2147483648"},
      {1, lit(16777215), "16777215"},
      {2, lit(65), "A"},
      {2, lit(321), "A"},
      {2, minus_one, "\xff"},
      {2, lit(0), std::string(1, '\0')},
      {10, lit(0), ""},
      {10, lit(minus_five), "(- lit.0 lit.5 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sys " << c.number << " -> " << c.output);
    Evaluation e = sys(c.number, c.arg);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.output, c.output);
    EXPECT_FALSE(e.exit_status.has_value());
  }
}

TEST_F(SystemCallTest, ExitEvaluatesItsArgumentFirst) {
  Trees t(100);
  // The "5" can appear only if the argument is evaluated before the program stops.
  Evaluation e = sys(13, t.op_with(OpSys, 1, {lit(5)}));
  EXPECT_EQ(e.output, "5");
  EXPECT_EQ(e.exit_status, 0);
}

TEST_F(SystemCallTest, NumbersWithoutAnActionAreFatalAfterTheArgument) {
  // The list ends with 16777215, the largest number that fits in 24 bits.
  for (int number : {0, 5, 6, 7, 8, 14, 255, 16777215}) {
    SCOPED_TRACE(::testing::Message() << "sys " << number);
    reset_simulator();
    Trees t(100);
    Evaluation e = sys(number, t.op_with(OpSys, 1, {lit(7)}));
    EXPECT_EQ(e.output, "7error: undef sys\n");
    EXPECT_EQ(e.exit_status, 1);
  }
}

TEST_F(SystemCallTest, ArgumentIsEvaluatedForEveryNumber) {
  heap_top = 700;
  Trees t(100);
  // Call 9 has no use for its argument, yet the argument must still run and print its 3.
  Evaluation e = sys(9, t.op_with(OpSys, 1, {lit(3)}));
  EXPECT_EQ(e.output, "3");
  EXPECT_EQ(e.value, 700);
}

}  // namespace
}  // namespace varlok::simulator
