/*
 * Turns a recording into commands with timed answers and plays those answers back.
 * LoadReplayScript reads and parses the text, then ScriptFromRecording groups the chunks by
 * command. In CReplayModule, OnCommand selects an entry, NextDueMs works out when its next chunk
 * is due, and NextFrame hands that chunk out and moves on. They share m_playing, m_nextChunk and
 * m_commandMs, so the times passed in must come from one clock.
 */
#include "ReplayModule.h"

#include <cmath>
#include <cstdio>

#include "CommandParser.h"
#include "HexText.h"
#include "SystemCalls.h"
#include "protocol/Frame.h"

namespace quorvel::sim {

namespace {

using recording::Chunk;
using recording::Direction;

// The text of the recording at `path`; false with `error` when it cannot be opened or read.
bool ReadRecordingText(const std::string& path, std::string& contents, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = ports::SystemError(path);
    return false;
  }
  const bool read = hextext::ReadWholeFile(file, contents);
  std::fclose(file);
  if (!read) error = path + ": cannot be read";
  return read;
}

}  // namespace

ReplayScript ScriptFromRecording(const std::vector<Chunk>& chunks) {
  ReplayScript script;
  CCommandParser parser;
  int64_t commandMs = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.direction == Direction::ToModule) {
      for (const ReceivedChunk& received : parser.Push(chunk.bytes.data(), chunk.bytes.size())) {
        if (!received.valid) continue;
        script.commands.push_back({received.bytes[FRAME_KIND_OFFSET], {}});
        // A command completed at 1000 ms and a module chunk at 1040 ms give an offset of 40. Of
        // two commands completed by one chunk, the first keeps an empty answer.
        commandMs = chunk.ms;
      }
    } else if (script.commands.empty()) {
      script.bytesBeforeFirstCommand += chunk.bytes.size();
    } else {
      script.commands.back().answer.push_back({chunk.ms - commandMs, chunk.bytes});
    }
  }
  return script;
}

std::optional<ReplayScript> LoadReplayScript(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadRecordingText(path, text, error)) return std::nullopt;
  std::vector<Chunk> chunks;
  recording::RecordingError problem;
  if (!recording::ParseRecording(text, chunks, problem)) {
    error = path + ": " + recording::RecordingErrorMessage(problem);
    return std::nullopt;
  }
  return ScriptFromRecording(chunks);
}

CReplayModule::CReplayModule(ReplayScript script, double speed) : m_script(std::move(script)), m_speed(speed) {
  // Ascending indices keep each queue in recorded order: START, STOP, START gives START 0 and 2,
  // STOP 1.
  for (std::size_t i = 0; i < m_script.commands.size(); ++i) m_unused[m_script.commands[i].code].push_back(i);
}

void CReplayModule::OnCommand(uint8_t code, int64_t nowMs) {
  // Cleared before the lookup, so a command without a match also ends the current answer.
  m_playing.reset();
  m_nextChunk = 0;
  m_commandMs = nowMs;
  auto unused = m_unused.find(code);
  if (unused == m_unused.end() || unused->second.empty()) return;
  m_playing = unused->second.front();
  unused->second.pop_front();
}

std::optional<int64_t> CReplayModule::NextDueMs() const {
  if (!m_playing) return std::nullopt;
  const std::vector<TimedBytes>& answer = m_script.commands[*m_playing].answer;
  if (m_nextChunk >= answer.size()) return std::nullopt;
  // Measured from the command, not the previous chunk, so lateness does not add up; 40 ms at speed
  // 2 becomes 20. The speed must not be zero.
  const double offset = static_cast<double>(answer[m_nextChunk].offsetMs) / m_speed;
  return m_commandMs + std::llround(offset);
}

std::optional<OutFrame> CReplayModule::NextFrame(int64_t nowMs) {
  const std::optional<int64_t> due = NextDueMs();
  if (!due || *due > nowMs) return std::nullopt;
  OutFrame out;
  out.bytes = m_script.commands[*m_playing].answer[m_nextChunk++].bytes;
  out.kind = "replay";
  return out;
}

}  // namespace quorvel::sim
