/*
 * Pins down the simulator's outgoing frames byte for byte, along with the log text that goes with
 * them. Frames are checked in two ways: against fixed hex, and by feeding them through
 * CFrameAssembler to get the values back. The second way shows a builder and a parser that
 * disagree, the first a change made to both alike.
 */
#include <gtest/gtest.h>

#include "HexText.h"
#include "ReportFrames.h"
#include "SimLog.h"
#include "protocol/FrameAssembler.h"

namespace quorvel::sim {
namespace {

using hextext::HexText;

// Keeps just what the last byte returned, so a report counts only when the final byte completes
// it.
std::optional<Report> Decode(const Bytes& bytes) {
  CFrameAssembler assembler;
  std::optional<Report> report;
  for (uint8_t b : bytes) report = assembler.PushByte(b);
  return report;
}

TEST(ReportFrames, ExactBytesAndLabels) {
  struct Case {
    OutFrame frame;
    const char* hex;
    const char* label;
  };
  MeasuredValues irregular;
  // 0x1234 goes out as 92 34: the arrhythmia flag is the top bit of the systolic high byte, 0x12 |
  // 0x80. The byte after the length is the low byte of a sum, as 05 + 54 + 01 + 2C = 86 for
  // PRESSURE 300.
  irregular.systolic = 0x1234;
  irregular.diastolic = 0x0102;
  irregular.pulse = 0xFE;
  irregular.arrhythmia = true;
  const Case cases[] = {
      {PressureFrame(0), "FF CD 05 59 54 00 00", "PRESSURE 0"},
      {PressureFrame(300), "FF CD 05 86 54 01 2C", "PRESSURE 300"},
      {ResultFrame(MeasuredValues{}), "FF CD 08 6D 55 00 78 00 50 48", "RESULT 120 80 72 0"},
      {ResultFrame(irregular), "FF CD 08 24 55 92 34 01 02 FE", "RESULT 4660 258 254 1"},
      {ErrorFrame(3), "FF CD 04 5D 56 03", "ERROR 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexText(c.frame.bytes), c.hex);
    EXPECT_EQ(c.frame.label, c.label);
  }
}

TEST(ReportFrames, DecodeBackToTheirValues) {
  for (const uint16_t mmHg : std::initializer_list<uint16_t>{0, 1, 255, 256, 4095}) {
    const auto report = Decode(PressureFrame(mmHg).bytes);
    ASSERT_TRUE(report && std::holds_alternative<PressureReport>(*report)) << mmHg;
    EXPECT_EQ(std::get<PressureReport>(*report).pressure, mmHg);
  }
  MeasuredValues v;
  // The largest systolic that fits beside the flag bit; 0x7FFF with the flag is sent as FF FF.
  v.systolic = 32767;
  v.diastolic = 65535;
  v.pulse = 200;
  v.arrhythmia = true;
  const auto result = Decode(ResultFrame(v).bytes);
  ASSERT_TRUE(result && std::holds_alternative<ResultReport>(*result));
  EXPECT_EQ(std::get<ResultReport>(*result).systolic, 32767);
  EXPECT_EQ(std::get<ResultReport>(*result).diastolic, 65535);
  EXPECT_EQ(std::get<ResultReport>(*result).pulse, 200);
  EXPECT_EQ(std::get<ResultReport>(*result).arrhythmia, 1);
  const auto error = Decode(ErrorFrame(255).bytes);
  ASSERT_TRUE(error && std::holds_alternative<ErrorReport>(*error));
  EXPECT_EQ(std::get<ErrorReport>(*error).code, 255);
}

TEST(ReportFrames, CommandLabels) {
  EXPECT_STREQ(CommandLabel(0xA0), "START");
  EXPECT_STREQ(CommandLabel(0xA3), "STOP");
  EXPECT_STREQ(CommandLabel(0xAB), "SLEEP");
  EXPECT_STREQ(CommandLabel(0xAA), "WAKE");
  EXPECT_STREQ(CommandLabel(0x54), "UNKNOWN");
}

TEST(SimLog, LineFormat) {
  EXPECT_EQ(LogLine(0, "ready", "COM3", "/dev/pts/5"), "0 ready COM3 /dev/pts/5");
  // An empty last field must leave no trailing space.
  EXPECT_EQ(LogLine(1234, "rx-bad", "12 FF", ""), "1234 rx-bad 12 FF");
  EXPECT_EQ(LogLine(-5, "tx", "FF", "ERROR 1"), "-5 tx FF ERROR 1");
}

}  // namespace
}  // namespace quorvel::sim
