// Bytes written as hex text, shared by the readers of captures and of recordings: two hex
// digits a byte (either case), and words shown back in messages safely.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvel::hextext {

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
