#include "Recording.h"

namespace quorvel::recording {

namespace {

constexpr std::string_view BLANKS = " \t\r\v\f";
constexpr std::size_t TOKEN_SHOWN_MAX = 24;  // longer words are cut in messages
constexpr std::size_t SECONDS_DIGITS_MAX = 9;  // over 31 years: far beyond any session
constexpr std::size_t MILLIS_DIGITS = 3;

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = line.find_first_not_of(BLANKS);
  while (pos != std::string_view::npos) {
    const std::size_t end = line.find_first_of(BLANKS, pos);
    words.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    pos = end == std::string_view::npos ? end : line.find_first_not_of(BLANKS, end);
  }
  return words;
}

bool IsCommentOrBlank(std::string_view line) {
  const std::size_t first = line.find_first_not_of(BLANKS);
  return first == std::string_view::npos || line[first] == '#';
}

// The word as it can be shown in one line of a message: printable, not too long.
std::string Shown(std::string_view word) {
  std::string shown;
  for (std::size_t i = 0; i < word.size() && i < TOKEN_SHOWN_MAX; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  if (word.size() > TOKEN_SHOWN_MAX) shown += "...";
  return "'" + shown + "'";
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ParseTime(std::string_view word, int64_t& ms) {
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view seconds = word.substr(0, dot);
  const std::string_view millis = word.substr(dot + 1);
  if (!AllDigits(seconds) || seconds.size() > SECONDS_DIGITS_MAX) return false;
  if (!AllDigits(millis) || millis.size() != MILLIS_DIGITS) return false;
  ms = 0;
  for (char c : seconds) ms = ms * 10 + (c - '0');
  for (char c : millis) ms = ms * 10 + (c - '0');
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexByte(std::string_view word, uint8_t& value) {
  if (word.size() != 2) return false;
  const int high = HexDigitValue(word[0]);
  const int low = HexDigitValue(word[1]);
  if (high < 0 || low < 0) return false;
  value = static_cast<uint8_t>(high * 16 + low);
  return true;
}

std::string TimeText(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

// Reads one line that is neither blank nor a comment; an empty string when it is well formed,
// else what is wrong with it.
std::string ParseChunkLine(std::string_view line, Chunk& chunk) {
  const std::vector<std::string_view> words = Words(line);
  if (!ParseTime(words[0], chunk.ms)) {
    return Shown(words[0]) + " is not a time (seconds with three decimals expected, for example 12.345)";
  }
  if (words.size() < 2) return "missing direction after the time ('>' program to module, '<' module to program)";
  if (words[1] == ">") {
    chunk.direction = Direction::ToModule;
  } else if (words[1] == "<") {
    chunk.direction = Direction::ToProgram;
  } else {
    return Shown(words[1]) + " is not a direction ('>' program to module, '<' module to program)";
  }
  if (words.size() < 3) return "no bytes after the direction";
  chunk.bytes.clear();
  for (std::size_t i = 2; i < words.size(); ++i) {
    uint8_t value = 0;
    if (!ParseHexByte(words[i], value)) return Shown(words[i]) + " is not a byte (two hex digits expected)";
    chunk.bytes.push_back(value);
  }
  return std::string();
}

}  // namespace

char DirectionMark(Direction direction) { return direction == Direction::ToModule ? '>' : '<'; }

std::string ChunkLine(const Chunk& chunk) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string line = TimeText(chunk.ms) + ' ' + DirectionMark(chunk.direction);
  for (uint8_t b : chunk.bytes) {
    line += ' ';
    line += DIGITS[b >> 4];
    line += DIGITS[b & 0x0F];
  }
  return line;
}

bool ParseRecording(std::string_view text, std::vector<Chunk>& chunks, RecordingError& error) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (IsCommentOrBlank(line)) continue;
    Chunk chunk;
    std::string problem = ParseChunkLine(line, chunk);
    if (problem.empty() && !chunks.empty() && chunk.ms < chunks.back().ms) {
      problem = "time " + TimeText(chunk.ms) + " is earlier than the line before (" + TimeText(chunks.back().ms) + ")";
    }
    if (!problem.empty()) {
      error.line = lineNumber;
      error.message = problem;
      return false;
    }
    chunks.push_back(std::move(chunk));
  }
  return true;
}

std::string RecordingErrorMessage(const RecordingError& error) {
  return "line " + std::to_string(error.line) + ": " + error.message;
}

bool LooksLikeRecording(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (IsCommentOrBlank(line)) continue;
    const std::vector<std::string_view> words = Words(line);
    return words.size() >= 2 && (words[1] == ">" || words[1] == "<");
  }
  return false;
}

CRecordingWriter::~CRecordingWriter() {
  if (m_file != nullptr) std::fclose(m_file);
}

bool CRecordingWriter::Open(const std::string& path) {
  m_file = std::fopen(path.c_str(), "w");
  return m_file != nullptr;
}

bool CRecordingWriter::Comment(const std::string& text) { return WriteLine("# " + text); }

bool CRecordingWriter::Write(const Chunk& chunk) { return WriteLine(ChunkLine(chunk)); }

bool CRecordingWriter::WriteLine(const std::string& line) {
  if (m_file == nullptr) return false;
  const bool written = std::fputs(line.c_str(), m_file) >= 0 && std::fputc('\n', m_file) != EOF;
  return std::fflush(m_file) == 0 && written;
}

}  // namespace quorvel::recording
