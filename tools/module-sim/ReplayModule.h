// Plays the module's side of a recording (see tools/recording): each command the program sends
// is answered with the module bytes that followed the matching command in the recording.
//
// Matching is by command code, in order: the n-th START received takes the n-th START of the
// recording, the n-th STOP the n-th STOP, and so on. A command with no recorded command of its
// code left gets no answer, and neither does one after which the module sent nothing: the
// module stays silent, as the recorded one was. A command received while an answer is still
// playing ends that answer, as the next command ended it in the recording.
//
// An answer's chunks go out at their recorded offsets from their command, divided by the speed
// (2 plays twice as fast). Module bytes recorded before the first command answer nothing and
// are not played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ModuleBehaviour.h"
#include "Recording.h"

namespace quorvel::sim {

struct TimedBytes {
  int64_t offsetMs = 0;  // after the command was received
  Bytes bytes;
};

struct RecordedCommand {
  uint8_t code = 0;
  std::vector<TimedBytes> answer;
};

struct ReplayScript {
  std::vector<RecordedCommand> commands;  // in recorded order
  std::size_t bytesBeforeFirstCommand = 0;
};

// The recording's program-to-module bytes are read as the simulator reads its line: a command
// is a whole valid frame (it may span chunks) and counts from the chunk that completes it;
// corrupt bytes are no command. Every module-to-program chunk belongs to the latest command.
ReplayScript ScriptFromRecording(const std::vector<recording::Chunk>& chunks);

// Reads and checks the recording at `path`; empty with `error` ("<path>: line 3: ...") when
// it cannot be read or is malformed.
std::optional<ReplayScript> LoadReplayScript(const std::string& path, std::string& error);

class CReplayModule : public CModuleBehaviour {
 public:
  CReplayModule(ReplayScript script, double speed);

  void OnCommand(uint8_t code, int64_t nowMs) override;
  std::optional<OutFrame> NextFrame(int64_t nowMs) override;
  std::optional<int64_t> NextDueMs() const override;

 private:
  ReplayScript m_script;
  double m_speed;
  std::map<uint8_t, std::deque<std::size_t>> m_unused;  // per code: recorded commands not yet matched
  std::optional<std::size_t> m_playing;  // the recorded command being answered
  std::size_t m_nextChunk = 0;
  int64_t m_commandMs = 0;  // when the command being answered was received
};

}  // namespace quorvel::sim
