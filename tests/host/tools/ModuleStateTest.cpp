/*
 * Drives the simulated module with command codes and a made-up clock, and checks which frames come
 * out and when. Time is passed in as a number of milliseconds, so seconds of measuring run without
 * waiting. A test builds a configuration, gives commands with their times, then asks for the
 * frames due at each tick. The module keeps its state between these calls, so their order and
 * times matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleState.h"
#include "protocol/Frame.h"

namespace quorvel::sim {
namespace {

// Keeps the time and the label of a frame; its bytes are not compared here.
struct Sent {
  int64_t ms;
  std::string label;
};

// Runs the module's clock from `fromMs` to `toMs` in 1 ms ticks, collecting what it sends.
std::vector<Sent> Clock(CModule& module, int64_t fromMs, int64_t toMs) {
  // Both ends are included. The inner loop asks again at the same tick until nothing is due, so
  // frames that share a millisecond are all collected, in order.
  std::vector<Sent> sent;
  for (int64_t t = fromMs; t <= toMs; ++t) {
    while (std::optional<OutFrame> f = module.NextFrame(t)) sent.push_back({t, f->label});
  }
  return sent;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool IsPressure(const Sent& s) { return s.label.rfind("PRESSURE ", 0) == 0; }

// Sets only rate and duration; the 120 80 72 0 that the tests expect as a result comes from the
// defaults of ModuleConfig.
ModuleConfig Config(double rateHz, double durationS) {
  ModuleConfig c;
  c.rateHz = rateHz;
  c.durationS = durationS;
  return c;
}

TEST(Module, IdleUntilStarted) {
  CModule module(Config(20, 1));
  EXPECT_FALSE(module.NextDueMs());
  EXPECT_TRUE(Clock(module, 0, 5000).empty());
}

TEST(Module, StreamsPressureAtTheRateThenOneResult) {
  CModule module(Config(20, 1));
  module.OnCommand(CODE_START, 100);
  const std::vector<Sent> sent = Clock(module, 100, 3000);
  // 20 frames a second for 1 s is 20 pressure frames, 50 ms apart from 100 to 1050, and the result
  // at 1100 is the 21st. The assertion is fatal because the lines below index into the list.
  ASSERT_EQ(sent.size(), 21u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_TRUE(IsPressure(sent[i])) << i;
    EXPECT_EQ(sent[i].ms, 100 + 50 * static_cast<int64_t>(i)) << i;
  }
  EXPECT_EQ(sent.front().label, "PRESSURE 0");
  EXPECT_EQ(sent[19].label, "PRESSURE 40");
  EXPECT_EQ(sent.back().label, "RESULT 120 80 72 0");
  EXPECT_EQ(sent.back().ms, 1100);
  EXPECT_FALSE(module.Measuring());
}

TEST(Module, EndsWithTheConfiguredErrorInstead) {
  ModuleConfig c = Config(10, 0.5);
  c.errorCode = 4;
  CModule module(c);
  module.OnCommand(CODE_START, 0);
  const std::vector<Sent> sent = Clock(module, 0, 2000);
  // 10 frames a second for 0.5 s gives 5 pressure frames; the error takes the place of the result
  // as the sixth.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent.back().label, "ERROR 4");
}

TEST(Module, ZeroDurationStillAcknowledgesWithOnePressureFrame) {
  CModule module(Config(20, 0));
  module.OnCommand(CODE_START, 0);
  const std::vector<Sent> sent = Clock(module, 0, 500);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(IsPressure(sent[0]));
  EXPECT_EQ(sent[1].label, "RESULT 120 80 72 0");
}

TEST(Module, FramesThatFellBehindComeOneByOneInOrder) {
  CModule module(Config(100, 0.05));
  module.OnCommand(CODE_START, 0);
  // A single tick, long after the end: the 5 pressure frames (100 a second for 0.05 s) and the
  // result are all overdue and come out of one inner loop.
  const std::vector<Sent> sent = Clock(module, 1000, 1000);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent.back().label.substr(0, 6), "RESULT");
}

TEST(Module, StopEndsWithoutResult) {
  CModule module(Config(20, 1));
  module.OnCommand(CODE_START, 0);
  // Frames at 0, 50 and 100 ms are out before the stop, hence 3.
  const size_t before = Clock(module, 0, 120).size();
  module.OnCommand(CODE_STOP, 121);
  EXPECT_EQ(before, 3u);
  EXPECT_TRUE(Clock(module, 121, 5000).empty());
}

TEST(Module, StartWhileMeasuringRestartsTheCurve) {
  CModule module(Config(20, 1));
  module.OnCommand(CODE_START, 0);
  Clock(module, 0, 600);
  module.OnCommand(CODE_START, 601);
  const std::vector<Sent> sent = Clock(module, 601, 5000);
  // A full set again, counted from the second start: 601 to 1551 for pressure and 601 + 1000 =
  // 1601 for the result. Nothing of the first measurement, which would have ended at 1000, may be
  // mixed in.
  ASSERT_EQ(sent.size(), 21u);
  EXPECT_EQ(sent.front().label, "PRESSURE 0");
  EXPECT_EQ(sent.front().ms, 601);
  EXPECT_EQ(sent.back().ms, 1601);
}

TEST(Module, SleepEndsAndIgnoresStartUntilWake) {
  CModule module(Config(20, 1));
  module.OnCommand(CODE_START, 0);
  module.OnCommand(CODE_SLEEP, 10);
  EXPECT_TRUE(module.Sleeping());
  module.OnCommand(CODE_START, 20);
  // The clock starts at 0 again, so this also shows that the frame due at the first start, not yet
  // fetched when sleep came, is dropped.
  EXPECT_TRUE(Clock(module, 0, 3000).empty());
  module.OnCommand(CODE_WAKE, 3001);
  module.OnCommand(CODE_START, 3002);
  EXPECT_EQ(Clock(module, 3002, 6000).size(), 21u);
}

TEST(Module, UnknownCodesChangeNothing) {
  CModule module(Config(20, 1));
  for (int code : {0x00, 0x54, 0xFF}) module.OnCommand(static_cast<uint8_t>(code), 0);
  EXPECT_FALSE(module.Measuring());
  EXPECT_FALSE(module.Sleeping());
}

TEST(Module, DelayHoldsTheFirstAnswer) {
  ModuleConfig c = Config(20, 1);
  c.delayMs = 1500;
  CModule module(c);
  module.OnCommand(CODE_START, 0);
  // The due time is known before any frame is fetched, so a caller can wait until then instead of
  // polling.
  EXPECT_EQ(module.NextDueMs(), 1500);
  const std::vector<Sent> sent = Clock(module, 0, 5000);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().ms, 1500);
}

TEST(Module, SilentNeverAnswers) {
  ModuleConfig c = Config(20, 1);
  c.silent = true;
  CModule module(c);
  module.OnCommand(CODE_START, 0);
  EXPECT_TRUE(Clock(module, 0, 3000).empty());
}

TEST(Module, FloodFillsTheLineForTheDurationThenResults) {
  ModuleConfig c = Config(20, 0.5);
  c.flood = true;
  CModule module(c);
  module.OnCommand(CODE_START, 0);
  const std::vector<Sent> sent = Clock(module, 0, 2000);
  ASSERT_GE(sent.size(), 2u);
  // 115200 baud carries about 1646 seven-byte frames a second.
  const auto expected = static_cast<std::size_t>(500.0 / LINE_FRAME_MS);
  // One is taken off for the closing result. Half a second at about 1646 frames a second is about
  // 823; the margin of 2 leaves room for rounding to whole milliseconds.
  EXPECT_NEAR(static_cast<double>(sent.size() - 1), static_cast<double>(expected), 2.0);
  EXPECT_EQ(sent.back().label, "RESULT 120 80 72 0");
  EXPECT_EQ(sent.back().ms, 500);
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_TRUE(IsPressure(sent[i]));
}

TEST(Module, FloodAgainstASlowReaderStillEndsOnTime) {
  ModuleConfig c = Config(20, 1);
  c.flood = true;
  CModule module(c);
  module.OnCommand(CODE_START, 0);
  std::vector<std::string> labels;
  for (int64_t t = 0; t <= 2000; t += 100) {  // the line takes one frame per 100 ms
    // One frame per step, not a loop as in Clock. Steps 0 to 900 give 10 pressure frames and step
    // 1000 gives the result, 11 in all: a flood does not build up a backlog that would push the
    // result back, unlike the paced frames that fell behind above.
    if (std::optional<OutFrame> f = module.NextFrame(t)) labels.push_back(f->label);
  }
  ASSERT_EQ(labels.size(), 11u);
  EXPECT_EQ(labels.back(), "RESULT 120 80 72 0");
}

}  // namespace
}  // namespace quorvel::sim
