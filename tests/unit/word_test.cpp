// Tests of the instruction-word encoding: packing, unpacking and the
// round trip through the three fields an object file stores.
#include "common/word.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace varlok {
namespace {

// Lets the tests write words in hexadecimal: values from 0x80000000 up turn into negative Words,
// such as 0x90000064 into -1879048092.
Word from_bits(std::uint32_t bits) { return static_cast<Word>(bits); }

TEST(MakeInstruction, PacksOpcodeAndMasksOperand) {
  struct Case {
    int opcode;
    std::int64_t operand;
    std::uint32_t bits;
  };
  // Bit 31 marks an instruction, the opcode sits in bits 24 to 30 and the operand in the low 24:
  // opcode 16 is 0x10, which with bit 31 gives the top byte 0x90. Operands are cut to 24 bits, so
  // -5 becomes 0xFFFFFB and 16777216, which is 2 to the 24th, becomes 0.
  const Case cases[] = {
      {16, 100, 0x90000064u},      {16, -1, 0x90FFFFFFu},        {16, -5, 0x90FFFFFBu},
      {13, 0, 0x8D000000u},        {6, 0, 0x86000000u},          {19, 0x203, 0x93000203u},
      {16, 16777216, 0x90000000u}, {127, 16777215, 0xFFFFFFFFu}, {0, 0, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " operand " << c.operand);
    EXPECT_EQ(make_instruction(c.opcode, c.operand), from_bits(c.bits));
  }
  EXPECT_EQ(make_instruction(16, 100), -1879048092);
}

// The operand comes back unsigned: packing -5 and decoding it yields 16777216 - 5 = 16777211.
// Words without bit 31 are split the same way, so 16777216 has opcode 1.
TEST(DecodeWord, SplitsBits24To30AndBits0To23) {
  struct Case {
    Word word;
    int opcode;
    int operand;
  };
  const Case cases[] = {
      {from_bits(0x90000064u), 16, 100},
      {make_instruction(16, -5), 16, 16777211},
      {make_instruction(16, -1), 16, 16777215},
      {0, 0, 0},
      {2, 0, 2},
      {16777216, 1, 0},
      {2147483647, 127, 16777215},
      {-1, 127, 16777215},
      {from_bits(0x80000000u), 0, 0},
      {from_bits(0x93000204u), 19, 0x204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "word " << c.word);
    Decoded d = decode_word(c.word);
    EXPECT_EQ(d.opcode, c.opcode);
    EXPECT_EQ(d.operand, c.operand);
  }
}

// The result is exactly 0 or 1, which lets the round trip below pass it straight on as the flag.
TEST(IsInstruction, LooksAtBit31Only) {
  EXPECT_EQ(is_instruction(0), 0);
  EXPECT_EQ(is_instruction(-1), 1);
  EXPECT_EQ(is_instruction(2147483647), 0);
  EXPECT_EQ(is_instruction(from_bits(0x80000000u)), 1);
  EXPECT_EQ(is_instruction(16777216), 0);
}

TEST(EncodeWord, RebuildsEveryWordFromItsFields) {
  EXPECT_EQ(encode_word(0, 0, 100), 100);
  EXPECT_EQ(encode_word(1, 19, 0x203), make_instruction(19, 0x203));
  // Only the lowest bit of the flag reaches bit 31.
  EXPECT_EQ(encode_word(2, 16, 5), encode_word(0, 16, 5));
  EXPECT_EQ(encode_word(3, 16, 5), make_instruction(16, 5));

  const Word words[] = {0,
                        1,
                        2,
                        99994,
                        16777215,
                        16777216,
                        2147483647,
                        -1,
                        -2,
                        -1879048092,
                        from_bits(0x80000000u),
                        from_bits(0x8D000000u),
                        from_bits(0x7F000001u)};
  for (Word w : words) {
    SCOPED_TRACE(testing::Message() << "word " << w);
    Decoded d = decode_word(w);
    // decode_word drops bit 31, so is_instruction has to supply it as the flag. For -2 the three
    // fields are 1, 127 and 16777214; for 0x7F000001 they are 0, 127 and 1.
    EXPECT_EQ(encode_word(is_instruction(w), d.opcode, d.operand), w);
  }
}

}  // namespace
}  // namespace varlok
