/*
 * Checks how a recorded session is turned into a script and played back. ScriptFromRecording
 * groups the module's chunks under the command before them, and CReplayModule answers each live
 * command with the next unused recorded command of the same code. Time is passed in by the caller:
 * OnCommand sets the starting point, then NextFrame hands out the chunks that are due by the given
 * time. The playback tests share the recording built by Session and collect the output through
 * Played.
 */
#include "ReplayModule.h"

#include <gtest/gtest.h>

namespace quorvel::sim {
namespace {

using recording::Chunk;
using recording::Direction;

// The last byte of each frame is its command code, and the byte before it equals 0x03 plus that
// code (0x03 + 0xA0 = 0xA3).
const Bytes START = {0xFF, 0xCD, 0x03, 0xA3, 0xA0};
const Bytes STOP = {0xFF, 0xCD, 0x03, 0xA6, 0xA3};
constexpr uint8_t CODE_START_ = 0xA0;
constexpr uint8_t CODE_STOP_ = 0xA3;
constexpr uint8_t CODE_WAKE_ = 0xAA;

Chunk ToModule(int64_t ms, Bytes bytes) { return {ms, Direction::ToModule, std::move(bytes)}; }
Chunk ToProgram(int64_t ms, Bytes bytes) { return {ms, Direction::ToProgram, std::move(bytes)}; }

TEST(ReplayScriptTest, ModuleBytesBelongToTheLatestCommandWithOffsetsFromIt) {
  const ReplayScript script = ScriptFromRecording({
      ToProgram(5, {0x11}),                 // before any command: answers nothing
      ToModule(100, {0xFF, 0xCD, 0x03}),    // a command split over two chunks
      ToModule(130, {0xA3, 0xA0}),          // ... completed here
      ToProgram(180, {0x01, 0x02}),
      ToProgram(250, {0x03}),
      ToModule(300, {0x12, 0x34}),          // corrupt bytes are no command
      ToProgram(310, {0x04}),
      ToModule(400, STOP),
      ToModule(500, START),                 // nothing follows: a silent answer
  });
  EXPECT_EQ(script.bytesBeforeFirstCommand, 1u);
  ASSERT_EQ(script.commands.size(), 3u);
  EXPECT_EQ(script.commands[0].code, CODE_START_);
  ASSERT_EQ(script.commands[0].answer.size(), 3u);
  // Offsets count from the chunk that completes the command, at 130 and not 100: 180 - 130 = 50.
  // The corrupt bytes at 300 start no new command, so the chunk at 310 still belongs to this one,
  // at offset 180.
  EXPECT_EQ(script.commands[0].answer[0].offsetMs, 50);
  EXPECT_EQ(script.commands[0].answer[0].bytes, (Bytes {0x01, 0x02}));
  EXPECT_EQ(script.commands[0].answer[1].offsetMs, 120);
  EXPECT_EQ(script.commands[0].answer[2].offsetMs, 180);
  EXPECT_EQ(script.commands[1].code, CODE_STOP_);
  EXPECT_TRUE(script.commands[1].answer.empty());
  EXPECT_EQ(script.commands[2].code, CODE_START_);
  EXPECT_TRUE(script.commands[2].answer.empty());
}

// A recording of START answered twice, then STOP answered once, then a START answered once.
ReplayScript Session() {
  // The offsets to expect in the tests below are 40 and 100 for the first START, 10 for STOP and
  // 200 for the second START.
  return ScriptFromRecording({
      ToModule(1000, START),
      ToProgram(1040, {0x01}),
      ToProgram(1100, {0x02}),
      ToModule(2000, STOP),
      ToProgram(2010, {0x03}),
      ToModule(3000, START),
      ToProgram(3200, {0x04}),
  });
}

// Everything the module sends from `fromMs` to `toMs` (inclusive), stepping 1 ms.
std::vector<std::pair<int64_t, Bytes>> Played(CReplayModule& module, int64_t fromMs, int64_t toMs) {
  std::vector<std::pair<int64_t, Bytes>> sent;
  for (int64_t now = fromMs; now <= toMs; ++now) {
    // Several chunks can be due in the same millisecond, so each step asks until nothing is left.
    while (std::optional<OutFrame> out = module.NextFrame(now)) {
      EXPECT_STREQ(out->kind, "replay");
      sent.emplace_back(now, out->bytes);
    }
  }
  return sent;
}

using Sent = std::vector<std::pair<int64_t, Bytes>>;

TEST(ReplayModuleTest, EachCommandTakesTheNextRecordedCommandOfItsCodeAtTheRecordedGaps) {
  CReplayModule module(Session(), 1.0);
  EXPECT_FALSE(module.NextDueMs()) << "nothing is played before a command";
  module.OnCommand(CODE_START_, 10);
  // The command came at 10 and its first chunk was recorded 40 ms after it.
  EXPECT_EQ(module.NextDueMs(), 50);
  EXPECT_EQ(Played(module, 10, 500), (Sent {{50, {0x01}}, {110, {0x02}}}));
  module.OnCommand(CODE_START_, 600);  // the second START of the recording
  EXPECT_EQ(Played(module, 600, 1000), (Sent {{800, {0x04}}}));
  // STOP was recorded before the second START, yet it is still available after that START has been
  // played, because each code is used up separately.
  module.OnCommand(CODE_STOP_, 1000);  // STOP has its own order
  EXPECT_EQ(Played(module, 1000, 1100), (Sent {{1010, {0x03}}}));
}

TEST(ReplayModuleTest, ACommandWithNoRecordedCommandLeftGetsNoAnswer) {
  CReplayModule module(Session(), 1.0);
  module.OnCommand(CODE_WAKE_, 0);
  EXPECT_TRUE(Played(module, 0, 1000).empty()) << "WAKE was never recorded";
  module.OnCommand(CODE_STOP_, 1000);
  // The first STOP's answer, due at 1010, has not been fetched yet. The empty result therefore
  // also shows that a command without an answer drops what was still waiting.
  module.OnCommand(CODE_STOP_, 2000);
  EXPECT_TRUE(Played(module, 2000, 3000).empty()) << "the only recorded STOP is used up";
}

TEST(ReplayModuleTest, ANewCommandEndsTheAnswerStillPlaying) {
  CReplayModule module(Session(), 1.0);
  module.OnCommand(CODE_START_, 0);
  // Stops at 60, between the chunks due at 40 and 100, so the answer is only half played when STOP
  // arrives.
  EXPECT_EQ(Played(module, 0, 60), (Sent {{40, {0x01}}}));
  module.OnCommand(CODE_STOP_, 61);
  EXPECT_EQ(Played(module, 61, 1000), (Sent {{71, {0x03}}})) << "0x02 of the START answer is never sent";
}

TEST(ReplayModuleTest, SpeedDividesTheRecordedGaps) {
  struct Case {
    double speed;
    int64_t first, second;
  };
  // At speed 3 the gaps of 40 and 100 ms become 13.3 and 33.3, which are played at 13 and 33.
  for (const Case c : {Case {2.0, 20, 50}, Case {0.5, 80, 200}, Case {3.0, 13, 33}}) {
    CReplayModule module(Session(), c.speed);
    module.OnCommand(CODE_START_, 0);
    EXPECT_EQ(Played(module, 0, 400), (Sent {{c.first, {0x01}}, {c.second, {0x02}}})) << c.speed;
  }
}

TEST(ReplayModuleTest, LateCallsGetEveryDueChunkInOrder) {
  CReplayModule module(Session(), 1.0);
  module.OnCommand(CODE_START_, 0);
  // Asks at 500 only, when both chunks are overdue; they carry 500 because Played notes the time
  // of the call, not the time they were due.
  EXPECT_EQ(Played(module, 500, 500), (Sent {{500, {0x01}}, {500, {0x02}}}));
}

}  // namespace
}  // namespace quorvel::sim
