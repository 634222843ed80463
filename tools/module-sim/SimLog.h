// The simulator's log: one line per event, written and flushed at once.
//   <ms> <kind> <HEX BYTES> [label]      (the ready line has "COMn <pty path>" instead)
// The bytes are written as tools/hextext writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ReportFrames.h"

namespace quorvel::sim {

// One log line without its line end; the label is left off when empty.
std::string LogLine(int64_t ms, const char* kind, const std::string& middle, const std::string& label);

class CSimLog {
 public:
  CSimLog() = default;
  ~CSimLog();
  CSimLog(const CSimLog&) = delete;
  CSimLog& operator=(const CSimLog&) = delete;

  // Empty path: standard output. False when the file cannot be opened.
  bool Open(const std::string& path);

  void Ready(int64_t ms, int com, const std::string& ptyPath);
  void Bytes(int64_t ms, const char* kind, const quorvel::sim::Bytes& bytes, const std::string& label = "");

 private:
  void Write(const std::string& line);

  std::FILE* m_file = nullptr;
  bool m_owned = false;
};

}  // namespace quorvel::sim
