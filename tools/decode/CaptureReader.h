// Reading captured byte streams in their hex text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::decode {

// Where hex text stopped being readable.
struct HexError {
  std::size_t line = 0;  // 1-based
  std::string token;
};

// Hex capture text: bytes as two hex digits (either case) separated by white space; a line
// whose first non-blank character is '#' is a comment. On success `bytes` holds every byte in
// order; on the first bad token returns false and fills `error`.
bool ParseHexCapture(std::string_view text, std::vector<uint8_t>& bytes, HexError& error);

// One line for the operator, naming the line and the token (non-printable bytes escaped).
std::string HexErrorMessage(const HexError& error);

}  // namespace quorvel::decode
