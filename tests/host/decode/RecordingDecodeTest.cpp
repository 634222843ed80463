// quorvel-decode on recordings of both directions of the line, as the tap writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "DecodeCommand.h"
#include "RecordingLines.h"

namespace quorvel::decode {
namespace {

// A session: a STOP, a START split over two chunks, an unknown command, garbage from the
// program; noise, a pressure split over two chunks, a result from the module.
const char* const RECORDING =
    "# quorvel-port-link tap: COM3 <-> /dev/ttyUSB0\n"
    "0.500 > FF CD 03 A6 A3\n"
    "1.000 > FF CD 03\n"
    "1.002 > A3 A0\n"
    "1.010 < 00 FF CD 05 5D\n"
    "1.011 < 54 01 03\n"
    "\n"
    "2.000 > 12 FF CD 03 A8 A5\n"
    "9.999 < FF CD 08 ED 55 80 78 00 50 48\n";

struct DecodeRun {
  int status;
  std::string out, err;
};

// Gives the text to RunDecode as its standard input. fmemopen reads the string in place, so the
// string must outlive the stream, which is closed before the return; mode r keeps the const_cast
// from leading to a write.
DecodeRun Decode(const std::string& input, std::vector<std::string> args) {
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  std::ostringstream out, err;
  const int status = RunDecode(args, in, out, err);
  std::fclose(in);
  return {status, out.str(), err.str()};
}

// START arrives as FF CD 03 at 1.000 and A3 A0 at 1.002, and is printed with 1.002, the line that
// brought its last byte. The byte totals are 5 + 3 + 2 + 6 = 16 for > and 5 + 3 + 10 = 18 for <.
TEST(RecordingDecode, CommandsAndReportsWithTheTimeAndDirectionOfTheLineThatCompletesThem) {
  const DecodeRun run = Decode(RECORDING, {});
  EXPECT_EQ(run.status, EXIT_DECODED);
  EXPECT_EQ(run.out,
            "0.500 > STOP\n"
            "1.002 > START\n"
            "1.011 < pressure 259\n"
            "2.000 > UNKNOWN A5\n"
            "9.999 < result 120 80 1 72 報告： 血壓正常，心率不齊!\n");
  EXPECT_EQ(run.err, "16 bytes > (3 commands), 18 bytes < (2 reports)\n");
}

// One byte is skipped each way: the 12 before the last command and the 00 before the pressure. The
// A5 command has a matching checksum and is printed as UNKNOWN, so unknown-kind stays 0.
TEST(RecordingDecode, StatsCountEachDirectionApart) {
  const DecodeRun run = Decode(RECORDING, {"--stats"});
  EXPECT_EQ(run.status, EXIT_DECODED);
  const std::string stats = run.out.substr(run.out.find("stats"));
  EXPECT_EQ(stats,
            "stats > skipped 1\n"
            "stats > bad-sync2 0\n"
            "stats > bad-length 0\n"
            "stats > bad-checksum 0\n"
            "stats > unknown-kind 0\n"
            "stats > short-for-kind 0\n"
            "stats < skipped 1\n"
            "stats < bad-sync2 0\n"
            "stats < bad-length 0\n"
            "stats < bad-checksum 0\n"
            "stats < unknown-kind 0\n"
            "stats < short-for-kind 0\n");
}

TEST(RecordingDecode, AMalformedLineIsNamedAndNothingIsDecoded) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::string(RECORDING) + "10.0 < FF\n", "standard input: line 10: '10.0' is not a time"},
      {"0.001 > FF CD 03 A3 A0\n0.002 ! 00\n", "standard input: line 2: '!' is not a direction"},
      {"0.001 > FF CD 03 A3 A0\nFF CD 05 5D 54 01 03\n", "standard input: line 2: 'FF' is not a time"},
      {"0.002 < FF CD 05 5D 54 01 03\n0.001 < 00\n", "standard input: line 2: time 0.001 is earlier than the line before"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string> {}, std::vector<std::string> {"--stats"}}) {
      const DecodeRun run = Decode(c.input, args);
      EXPECT_EQ(run.status, EXIT_BAD_USE_OR_INPUT) << c.input;
      EXPECT_EQ(run.out, "") << c.input;
      EXPECT_NE(run.err.find("quorvel-decode: " + c.message), std::string::npos) << run.err;
    }
  }
}

// A leading comment alone does not make the input a recording; the reports then carry no time or
// direction.
TEST(RecordingDecode, PlainHexCapturesAreReadAsBefore) {
  const DecodeRun run = Decode("# capture\nFF CD 05 5D 54 01 03\n", {});
  EXPECT_EQ(run.status, EXIT_DECODED);
  EXPECT_EQ(run.out, "pressure 259\n");
}

TEST(RecordingDecode, CommandNames) {
  EXPECT_EQ(CommandName(0xA0), "START");
  EXPECT_EQ(CommandName(0xA3), "STOP");
  EXPECT_EQ(CommandName(0xAB), "SLEEP");
  EXPECT_EQ(CommandName(0xAA), "WAKE");
  // An unknown command shows its byte as two upper-case hex digits, with a leading zero where
  // needed.
  EXPECT_EQ(CommandName(0x0F), "UNKNOWN 0F");
}

}  // namespace
}  // namespace quorvel::decode
