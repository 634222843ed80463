#include "CaptureReader.h"

#include <cstdio>

#include "HexText.h"

namespace quorvel::decode {

namespace {

constexpr std::string_view BLANKS = " \t\r\v\f";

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
    if (!hextext::ParseHexByte(token, value)) {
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
  return "line " + std::to_string(error.line) + ": " + hextext::ShownWord(error.token) +
         " is not a byte (two hex digits expected)";
}

bool ReadWholeFile(std::FILE* file, std::string& contents) {
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
  return std::ferror(file) == 0;
}

}  // namespace quorvel::decode
