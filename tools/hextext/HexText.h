// Bytes as hex text, shared by every tool and test that writes or reads them (captures,
// recordings, the simulated module's log): lines of blank-separated words, '#' comment lines,
// two hex digits a byte (written upper case, read in either case), and words shown back in
// messages safely. Header only, so the Windows-side tests use it as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::hextext {

constexpr std::string_view BLANKS = " \t\r\v\f";

// Takes the next line, without its '\n', off the front of `text` (which must not be empty).
inline std::string_view TakeLine(std::string_view& text) {
  const std::size_t newline = text.find('\n');
  const std::string_view line = text.substr(0, newline);
  text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  return line;
}

// The blank-separated words of a line.
inline std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = line.find_first_not_of(BLANKS);
  while (pos != std::string_view::npos) {
    const std::size_t end = line.find_first_of(BLANKS, pos);
    words.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    pos = end == std::string_view::npos ? end : line.find_first_not_of(BLANKS, end);
  }
  return words;
}

// A line with no word, or whose first non-blank character is '#'.
inline bool IsCommentOrBlank(std::string_view line) {
  const std::size_t first = line.find_first_not_of(BLANKS);
  return first == std::string_view::npos || line[first] == '#';
}

// Longer words are cut when shown in a message.
constexpr std::size_t WORD_SHOWN_MAX = 24;

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly two hex digits.
inline bool ParseHexByte(std::string_view word, uint8_t& value) {
  if (word.size() != 2) return false;
  const int high = HexDigitValue(word[0]);
  const int low = HexDigitValue(word[1]);
  if (high < 0 || low < 0) return false;
  value = static_cast<uint8_t>(high * 16 + low);
  return true;
}

// "FF CD 03 A3 A0": two upper-case hex digits a byte, one blank between bytes.
inline std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += DIGITS[b >> 4];
    text += DIGITS[b & 0x0F];
  }
  return text;
}

// Reads `file` to its end. False on a read error, with errno as the read left it.
inline bool ReadWholeFile(std::FILE* file, std::string& contents) {
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
  return std::ferror(file) == 0;
}

// The word in single quotes as it can be shown in one line of a message: bytes that are not
// printable ASCII escaped as \xHH, and cut after WORD_SHOWN_MAX characters.
inline std::string ShownWord(std::string_view word) {
  std::string shown = "'";
  for (std::size_t i = 0; i < word.size() && i < WORD_SHOWN_MAX; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  if (word.size() > WORD_SHOWN_MAX) shown += "...";
  return shown + "'";
}

}  // namespace quorvel::hextext
