/*
 * Turns the log's text into records and answers questions about them. ParseSimLog cuts the text
 * into rows and keeps those that ParseSimLogLine accepts; CountLines and JoinBytes then work on
 * the resulting list, so a caller can take one snapshot and query it repeatedly.
 */
#include "SimLog.h"

#include <cstdlib>
#include <sstream>

namespace quorvel::winsupport {

namespace {

// The whole token has to be a number: "412" passes, "412x" leaves `end` at the x and fails.
bool ParseMs(const std::string& token, int64_t& ms) {
  if (token.empty()) return false;
  char* end = nullptr;
  ms = std::strtoll(token.c_str(), &end, 10);
  return end && *end == '\0';
}

std::string RestOf(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const std::size_t first = rest.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : rest.substr(first);
}

}  // namespace

bool ParseSimLogLine(const std::string& text, SimLogLine& line) {
  std::istringstream in(text);
  std::string msToken;
  line = SimLogLine();
  if (!(in >> msToken >> line.kind) || !ParseMs(msToken, line.ms)) return false;
  if (line.kind == "ready") {
    line.label = RestOf(in);
    return true;
  }
  // Hex bytes up to the first token that is not one; the rest is the label.
  std::string token;
  // Remembered before each token so that the label can be read again whole. In "463 tx FF CD
  // PRESSURE 0" two bytes are taken, PRESSURE is no hex byte, and the seek back yields the label
  // "PRESSURE 0".
  std::streampos beforeToken = in.tellg();
  while (in >> token) {
    uint8_t value = 0;
    if (!hextext::ParseHexByte(token, value)) {
      // Reading a one-word label such as START runs into the end of the text and sets eofbit;
      // reset the state before rereading.
      in.clear();
      in.seekg(beforeToken);
      line.label = RestOf(in);
      break;
    }
    line.bytes.push_back(value);
    beforeToken = in.tellg();
  }
  return true;
}

std::vector<SimLogLine> ParseSimLog(const std::string& text) {
  std::vector<SimLogLine> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string row = text.substr(start, end - start);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    SimLogLine line;
    if (ParseSimLogLine(row, line)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::size_t CountLines(const std::vector<SimLogLine>& lines, const std::string& kind, const std::string& label) {
  std::size_t count = 0;
  for (const SimLogLine& line : lines) {
    if (line.kind != kind) continue;
    // The added space keeps whole words apart: "PRESSURE" matches "PRESSURE 120" but not
    // "PRESSURES".
    if (label.empty() || line.label == label || line.label.rfind(label + " ", 0) == 0) ++count;
  }
  return count;
}

std::vector<uint8_t> JoinBytes(const std::vector<SimLogLine>& lines, const std::string& kind) {
  std::vector<uint8_t> bytes;
  for (const SimLogLine& line : lines) {
    if (line.kind == kind) bytes.insert(bytes.end(), line.bytes.begin(), line.bytes.end());
  }
  return bytes;
}

}  // namespace quorvel::winsupport
