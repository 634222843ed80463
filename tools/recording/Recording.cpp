/*
 * Converts serial traffic between timed chunks and lines of text, in both directions. Reading
 * takes one line at a time off the view, and the line parser hands back its complaint as text,
 * empty meaning success; the loop around it adds the line number and the check that times do not
 * go back. Writing formats a chunk with the same time and direction marks and flushes after each
 * line. A writer needs a successful Open first, as until then every write returns false.
 */
#include "Recording.h"

#include "HexText.h"

namespace quorvel::recording {

namespace {

// Nine digits of seconds plus three of milliseconds stay below 10^12, so the sum in ParseTime
// cannot overflow int64_t.
constexpr std::size_t SECONDS_DIGITS_MAX = 9;  // over 31 years: far beyond any session
constexpr std::size_t MILLIS_DIGITS = 3;

using hextext::IsCommentOrBlank;
using hextext::Words;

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
  // With exactly three decimals required, both loops build one number and no scaling is needed:
  // "12.345" gives 12, then 123, 1234, 12345 ms.
  for (char c : seconds) ms = ms * 10 + (c - '0');
  for (char c : millis) ms = ms * 10 + (c - '0');
  return true;
}

// Expects ms not to be negative. The zero padding keeps the three decimals ParseTime insists on:
// 12045 gives "12.045".
std::string TimeText(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

// Reads one line that is neither blank nor a comment; an empty string when it is well formed,
// else what is wrong with it.
std::string ParseChunkLine(std::string_view line, Chunk& chunk) {
  const std::vector<std::string_view> words = Words(line);
  // Taking words[0] unchecked relies on the caller having skipped blank lines.
  if (!ParseTime(words[0], chunk.ms)) {
    return hextext::ShownWord(words[0]) + " is not a time (seconds with three decimals expected, for example 12.345)";
  }
  if (words.size() < 2) return "missing direction after the time ('>' program to module, '<' module to program)";
  if (words[1] == ">") {
    chunk.direction = Direction::ToModule;
  } else if (words[1] == "<") {
    chunk.direction = Direction::ToProgram;
  } else {
    return hextext::ShownWord(words[1]) + " is not a direction ('>' program to module, '<' module to program)";
  }
  if (words.size() < 3) return "no bytes after the direction";
  chunk.bytes.clear();
  for (std::size_t i = 2; i < words.size(); ++i) {
    uint8_t value = 0;
    if (!hextext::ParseHexByte(words[i], value)) return hextext::ShownWord(words[i]) + " is not a byte (two hex digits expected)";
    chunk.bytes.push_back(value);
  }
  return std::string();
}

}  // namespace

char DirectionMark(Direction direction) { return direction == Direction::ToModule ? '>' : '<'; }

std::string ChunkLine(const Chunk& chunk) {
  std::string line = TimeText(chunk.ms) + ' ' + DirectionMark(chunk.direction);
  if (!chunk.bytes.empty()) line += ' ' + hextext::HexText(chunk.bytes);
  return line;
}

bool ParseRecording(std::string_view text, std::vector<Chunk>& chunks, RecordingError& error) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::string_view line = hextext::TakeLine(text);
    if (IsCommentOrBlank(line)) continue;
    Chunk chunk;
    std::string problem = ParseChunkLine(line, chunk);
    // Tested only after a clean parse, since otherwise chunk.ms may not hold the line's time.
    // Equal times pass: after 12.345 another 12.345 is accepted, 12.344 refused. Pass `chunks` in
    // empty, or the first line is compared with a leftover entry.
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
    const std::string_view line = hextext::TakeLine(text);
    if (IsCommentOrBlank(line)) continue;
    const std::vector<std::string_view> words = Words(line);
    // The first line with content decides: "12.345 > FF" gives true, "FF CD 03" false.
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

// The text must hold no line break, as whatever followed it would lack the '#' and be parsed as a
// chunk.
bool CRecordingWriter::Comment(const std::string& text) { return WriteLine("# " + text); }

bool CRecordingWriter::Write(const Chunk& chunk) { return WriteLine(ChunkLine(chunk)); }

bool CRecordingWriter::WriteLine(const std::string& line) {
  if (m_file == nullptr) return false;
  const bool written = std::fputs(line.c_str(), m_file) >= 0 && std::fputc('\n', m_file) != EOF;
  // Flushes even after a failed write; success needs both.
  return std::fflush(m_file) == 0 && written;
}

}  // namespace quorvel::recording
