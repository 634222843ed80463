/*
 * Formats simulator events as text lines and writes them to a file or standard output; Open comes
 * first, since Write drops lines while there is no file.
 */
#include "SimLog.h"

#include "HexText.h"

namespace quorvel::sim {

std::string LogLine(int64_t ms, const char* kind, const std::string& middle, const std::string& label) {
  std::string line = std::to_string(ms) + " " + kind + " " + middle;
  if (!label.empty()) line += " " + label;
  return line;
}

CSimLog::~CSimLog() {
  if (m_owned) std::fclose(m_file);
}

bool CSimLog::Open(const std::string& path) {
  if (path.empty()) {
    m_file = stdout;
    return true;
  }
  m_file = std::fopen(path.c_str(), "w");
  // Stays false for standard output, so the destructor closes only a file opened here.
  m_owned = m_file != nullptr;
  return m_owned;
}

void CSimLog::Ready(int64_t ms, int com, const std::string& ptyPath) {
  Write(LogLine(ms, "ready", "COM" + std::to_string(com), ptyPath));
}

void CSimLog::Bytes(int64_t ms, const char* kind, const quorvel::sim::Bytes& bytes, const std::string& label) {
  Write(LogLine(ms, kind, hextext::HexText(bytes), label));
}

void CSimLog::Write(const std::string& line) {
  if (m_file == nullptr) return;
  std::fputs(line.c_str(), m_file);
  std::fputc('\n', m_file);
  // Lines already logged are kept even if the process is killed.
  std::fflush(m_file);
}

}  // namespace quorvel::sim
