/*
 * Checks how hex capture text becomes bytes and how the first bad token is reported. Each table
 * row starts with a fresh byte vector and error, so no row depends on the one before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CaptureReader.h"

namespace quorvel::decode {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ParseHexCapture, ReadsBytesAndSkipsComments) {
  struct Case {
    const char* what;
    std::string text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"either case", "FF cd 0a Be\n", {0xFF, 0xCD, 0x0A, 0xBE}},
      {"comments, also indented", "# FF CD\n  # 01\nFF\n#\n", {0xFF}},
      {"tabs, CR LF, blank lines, no final newline", "\tFF\t\r\nCD  \r\n\n\n05", {0xFF, 0xCD, 0x05}},
      {"blank-only lines", "   \n\t\n", {}},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    HexError error;
    EXPECT_TRUE(ParseHexCapture(c.text, bytes, error)) << c.what;
    EXPECT_EQ(bytes, c.bytes) << c.what;
  }
}

TEST(ParseHexCapture, StopsAtTheFirstBadTokenNamingLineAndToken) {
  struct Case {
    std::string text;
    std::size_t line;
    std::string token;
  };
  const Case cases[] = {
      {"FF\nF\n", 2, "F"},
      {"FF CD\nFF 0x05\n", 2, "0x05"},
      {"FFCD", 1, "FFCD"},
      {"GG", 1, "GG"},
      {"FF # not a whole-line comment", 1, "#"},
      {"12\n\n# note\nzz 34 yy", 4, "zz"},
      {"12\r\n1g\r\n", 2, "1g"},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    HexError error;
    EXPECT_FALSE(ParseHexCapture(c.text, bytes, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.token, c.token) << c.text;
  }
}

TEST(HexErrorMessage, ShowsLineAndTokenEscapedAndCut) {
  HexError error;
  error.line = 7;
  error.token = "0x05";
  EXPECT_EQ(HexErrorMessage(error), "line 7: '0x05' is not a byte (two hex digits expected)");

  // Two unprintable bytes, then 40 letters: the message must spell the bytes out as escapes and
  // end the token in dots before all 40 letters are shown.
  error.token = std::string("\x01\xFF", 2) + std::string(40, 'A');
  const std::string message = HexErrorMessage(error);
  EXPECT_NE(message.find("'\\x01\\xFFAAAA"), std::string::npos) << message;
  EXPECT_NE(message.find("...'"), std::string::npos) << message;
  EXPECT_EQ(message.find(std::string(40, 'A')), std::string::npos) << message;
}

}  // namespace
}  // namespace quorvel::decode
