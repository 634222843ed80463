/*
 * Checks that bytes written as hex text read back unchanged, and that a file's contents arrive
 * whole. The round trip ties the writer, the word splitter and the byte parser together, so a
 * change of separator or digits in just one of them fails there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "HexText.h"

namespace quorvel::hextext {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HexText, TwoUpperCaseDigitsAByteOneBlankBetween) {
  EXPECT_EQ(HexText({}), "");
  EXPECT_EQ(HexText({0x00}), "00");
  EXPECT_EQ(HexText({0x0A, 0xFF, 0x00, 0xcd}), "0A FF 00 CD");
}

// Every byte value written and read back: the writer of logs and recordings and the reader of
// captures, recordings and logs agree.
TEST(HexText, EveryByteReadsBackAsWritten) {
  Bytes all;
  // An int counter, because a uint8_t would wrap from 0xFF to 0 and the loop would not end.
  for (int b = 0; b <= 0xFF; ++b) all.push_back(static_cast<uint8_t>(b));
  const std::string text = HexText(all);
  Bytes read;
  for (const std::string_view word : Words(text)) {
    uint8_t value = 0;
    ASSERT_TRUE(ParseHexByte(word, value)) << std::string(word);
    read.push_back(value);
  }
  EXPECT_EQ(read, all);
}

TEST(ParseHexByte, TakesExactlyTwoHexDigitsOfEitherCase) {
  struct Case {
    const char* word;
    bool ok;
    uint8_t value;
  };
  const Case cases[] = {
      {"00", true, 0x00}, {"fF", true, 0xFF}, {"a0", true, 0xA0}, {"7e", true, 0x7E},
      {"", false, 0},     {"F", false, 0},    {"0FF", false, 0},  {"G0", false, 0},
      {"0x", false, 0},   {" 1", false, 0},
  };
  for (const Case& c : cases) {
    // 0x5A is none of the values in the table, so a refused word that still wrote 0 is noticed.
    uint8_t value = 0x5A;
    EXPECT_EQ(ParseHexByte(c.word, value), c.ok) << c.word;
    EXPECT_EQ(value, c.ok ? c.value : 0x5A) << c.word << ": a word that is not a byte leaves the value alone";
  }
}

TEST(ReadWholeFile, ReadsEveryByteIncludingNul) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The length 4 is given because the NUL would otherwise end the string after two bytes.
  const std::string written = std::string("\xFF\xCD\x00\x05", 4) + std::string(10000, '\x54');
  ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), file), written.size());
  // Writing left the position at the end; without this the read would start there.
  std::rewind(file);
  std::string contents;
  EXPECT_TRUE(ReadWholeFile(file, contents));
  EXPECT_EQ(contents, written);
  std::fclose(file);
}

}  // namespace
}  // namespace quorvel::hextext
