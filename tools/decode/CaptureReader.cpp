#include "CaptureReader.h"

#include "HexText.h"

namespace quorvel::decode {

namespace {

// Appends the bytes of one line; false with `badToken` set at the first word that is not a byte.
bool ParseHexLine(std::string_view line, std::vector<uint8_t>& bytes, std::string_view& badToken) {
  for (const std::string_view word : hextext::Words(line)) {
    uint8_t value = 0;
    if (!hextext::ParseHexByte(word, value)) {
      badToken = word;
      return false;
    }
    bytes.push_back(value);
  }
  return true;
}

}  // namespace

bool ParseHexCapture(std::string_view text, std::vector<uint8_t>& bytes, HexError& error) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::string_view line = hextext::TakeLine(text);
    if (hextext::IsCommentOrBlank(line)) continue;
    std::string_view badToken;
    if (!ParseHexLine(line, bytes, badToken)) {
      error.line = lineNumber;
      error.token = std::string(badToken);
      return false;
    }
  }
  return true;
}

std::string HexErrorMessage(const HexError& error) {
  return "line " + std::to_string(error.line) + ": " + hextext::ShownWord(error.token) +
         " is not a byte (two hex digits expected)";
}

}  // namespace quorvel::decode
