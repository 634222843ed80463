#include "CaptureReader.h"

#include <cstdio>

namespace quorvel::decode {

namespace {

constexpr std::string_view BLANKS = " \t\r\v\f";
constexpr std::size_t TOKEN_SHOWN_MAX = 24;  // longer tokens are cut in messages

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexByte(std::string_view token, uint8_t& value) {
  if (token.size() != 2) return false;
  const int high = HexDigitValue(token[0]);
  const int low = HexDigitValue(token[1]);
  if (high < 0 || low < 0) return false;
  value = static_cast<uint8_t>(high * 16 + low);
  return true;
}

bool IsComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(BLANKS);
  return first != std::string_view::npos && line[first] == '#';
}

// Appends the bytes of one line; false with `badToken` set at the first token that is not a byte.
bool ParseHexLine(std::string_view line, std::vector<uint8_t>& bytes, std::string_view& badToken) {
  std::size_t pos = line.find_first_not_of(BLANKS);
  while (pos != std::string_view::npos) {
    const std::size_t end = line.find_first_of(BLANKS, pos);
    const std::string_view token = line.substr(pos, end == std::string_view::npos ? end : end - pos);
    uint8_t value = 0;
    if (!ParseHexByte(token, value)) {
      badToken = token;
      return false;
    }
    bytes.push_back(value);
    pos = line.find_first_not_of(BLANKS, end == std::string_view::npos ? line.size() : end);
  }
  return true;
}

}  // namespace

bool ParseHexCapture(std::string_view text, std::vector<uint8_t>& bytes, HexError& error) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (IsComment(line)) continue;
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
  std::string shown;
  for (std::size_t i = 0; i < error.token.size() && i < TOKEN_SHOWN_MAX; ++i) {
    const unsigned char c = static_cast<unsigned char>(error.token[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  if (error.token.size() > TOKEN_SHOWN_MAX) shown += "...";
  return "line " + std::to_string(error.line) + ": '" + shown +
         "' is not a byte (two hex digits expected)";
}

bool ReadWholeFile(std::FILE* file, std::string& contents) {
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
  return std::ferror(file) == 0;
}

}  // namespace quorvel::decode
