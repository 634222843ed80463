/*
 * Tests capture decoding at three levels: a report or a set of counts turned into text, a byte
 * vector decoded to a stream, and the whole command with its arguments, input and two outputs. One
 * measurement is held both as bytes and as hex text, and both must give the same report lines, so
 * the three constants have to change together. The command tests pass captures as temporary files
 * or as standard input through RunWith, then compare the status and both outputs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DecodeCommand.h"
#include "ReportLines.h"
#include "TempFolder.h"

namespace quorvel::decode {
namespace {

using Bytes = std::vector<uint8_t>;

// A measurement: noise, two pressures, a result with the arrhythmia mark, an error.
const Bytes CAPTURE = {0x00, 0x12, 0xFF, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03, 0xFF, 0xCD, 0x05, 0x59,
                       0x54, 0x00, 0x00, 0xFF, 0xCD, 0x08, 0xED, 0x55, 0x80, 0x78, 0x00, 0x50, 0x48,
                       0xFF, 0xCD, 0x04, 0x5D, 0x56, 0x03};
const char* const CAPTURE_HEX =
    "# noise, then two pressures\n"
    "00 12\n"
    "FF CD 05 5D 54 01 03\n"
    "ff cd 05 59 54 00 00\n"
    "FF CD 08 ED 55 80 78 00 50 48\n"
    "FF CD 04 5D 56 03\n";
// The first pressure is 0x01 * 256 + 0x03 = 259. In the result, the 0x80 after the kind byte is
// the arrhythmia mark, printed as 1, and 0x78, 0x50 and 0x48 are 120, 80 and 72.
const char* const CAPTURE_REPORTS =
    "pressure 259\n"
    "pressure 0\n"
    "result 120 80 1 72 報告： 血壓正常，心率不齊!\n"
    "error 3 報告: 進入超壓保護!\n";

// Each cause of rejection, with the counts told apart: 3 bytes skipped, a bad second sync byte,
// 2 bad lengths, a pressure frame cut short (bad checksum) before a whole one, a command frame
// (unknown kind) and a pressure frame without data (short for its kind).
const char* const STATS_CAPTURE_HEX =
    "00 12 34\n"
    "FF 00\n"
    "FF CD 09\n"
    "FF CD 02\n"
    "FF CD 05 5D 54\n"
    "FF CD 05 5D 54 01 03\n"
    "FF CD 03 A3 A0\n"
    "FF CD 03 57 54\n";
// The cut frame sums 05 + 54 + FF + CD to 0x225, and 25 does not match its 5D. The FF CD it took
// in is then read again and starts the whole frame that prints 259. Bytes passed over after a
// rejected FF, such as the 00 of FF 00, do not add to skipped, which stays 3.
const char* const STATS_CAPTURE_OUT =
    "pressure 259\n"
    "stats skipped 3\n"
    "stats bad-sync2 1\n"
    "stats bad-length 2\n"
    "stats bad-checksum 1\n"
    "stats unknown-kind 1\n"
    "stats short-for-kind 1\n";

// Neither result sets arrhythmia, so the 0 in their lines is the field's default. An error code
// without a text of its own, such as 200, still gets a line.
TEST(ReportLine, OneLinePerKind) {
  ResultReport high;
  high.systolic = 150;
  high.diastolic = 90;
  high.pulse = 255;
  ResultReport highDiastolic;
  highDiastolic.systolic = 140;
  highDiastolic.diastolic = 100;
  highDiastolic.pulse = 70;
  struct Case {
    Report report;
    std::string line;
  };
  const Case cases[] = {
      {PressureReport{4095}, "pressure 4095"},
      {high, "result 150 90 0 255 報告： 高血壓，心率正常!"},
      {highDiastolic, "result 140 100 0 70 報告： 高血壓，心率正常!"},
      {ErrorReport{0}, "error 0 報告: 測量不到有效的脈搏!"},
      {ErrorReport{200}, "error 200 報告: 未知錯誤!"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportLine(c.report), c.line);
}

TEST(DecodeCapture, PrintsReportsInOrderAndCounts) {
  std::ostringstream out;
  const DecodeSummary summary = DecodeCapture(CAPTURE, out);
  EXPECT_EQ(out.str(), CAPTURE_REPORTS);
  EXPECT_EQ(summary.bytes, CAPTURE.size());
  EXPECT_EQ(summary.reports, 4u);
  EXPECT_EQ(SummaryLine(summary), "32 bytes, 4 reports");
}

TEST(StatsLines, OneTaggedLinePerCauseInAFixedOrder) {
  RejectCounts counts;
  counts.skipped = 1;
  counts.badSync2 = 2;
  counts.badLength = 3;
  counts.badChecksum = 4;
  counts.unknownKind = 5;
  counts.shortForKind = 6000000000;  // more than 32 bits hold
  EXPECT_EQ(StatsLines(counts, "stats rx"),
            "stats rx skipped 1\n"
            "stats rx bad-sync2 2\n"
            "stats rx bad-length 3\n"
            "stats rx bad-checksum 4\n"
            "stats rx unknown-kind 5\n"
            "stats rx short-for-kind 6000000000\n");
}

// The 00 and 12 ahead of the first frame are the only bytes outside frames. Comparing printed
// lines instead of the counts lets a failure show the cause by name.
TEST(DecodeCapture, CountsWhatTheFrameReadingRejected) {
  std::ostringstream out;
  const DecodeSummary summary = DecodeCapture(CAPTURE, out);
  RejectCounts counts;
  counts.skipped = 2;
  EXPECT_EQ(StatsLines(summary.rejects, "stats"), StatsLines(counts, "stats"));
}

// A file in a temporary folder of its own, both removed when the test ends. Path() is empty
// where the file could not be written.
class CTempFile {
 public:
  explicit CTempFile(const std::string& contents) : m_folder("decode") {
    if (!m_folder.IsMade()) return;
    // Binary mode and a write by length keep raw captures byte for byte, including their 0x00
    // bytes.
    std::ofstream file(m_folder.PathOf("input"), std::ios::binary);
    // The path is set only once the flush has succeeded, since buffered data may fail to reach the
    // file as late as that. The stream closes when the constructor ends, before a test can read
    // the file.
    if (file.write(contents.data(), static_cast<std::streamsize>(contents.size())).flush()) {
      m_path = m_folder.PathOf("input");
    }
  }
  const std::string& Path() const { return m_path; }

 private:
  const hostsupport::CTempFolder m_folder;
  std::string m_path;
};

struct CommandRun {
  // Stays -1 when RunWith could not make its input file and RunDecode did not run.
  int status = -1;
  std::string out;
  std::string err;
};

CommandRun RunWith(const std::vector<std::string>& args, const std::string& standardInput = "") {
  CommandRun run;
  std::FILE* in = std::tmpfile();
  if (in == nullptr) return run;
  std::fwrite(standardInput.data(), 1, standardInput.size(), in);
  // A stream just written to must be repositioned before it is read; this also puts RunDecode at
  // the first byte.
  std::rewind(in);
  std::ostringstream out;
  std::ostringstream err;
  run.status = RunDecode(args, in, out, err);
  std::fclose(in);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(RunDecode, DecodesHexFilesRawFilesAndStandardInput) {
  const CTempFile hex(CAPTURE_HEX);
  const CTempFile raw(std::string(CAPTURE.begin(), CAPTURE.end()));
  ASSERT_FALSE(hex.Path().empty());
  ASSERT_FALSE(raw.Path().empty());
  struct Case {
    std::vector<std::string> args;
    std::string standardInput;
  };
  // No file argument and a lone - both mean standard input, and --raw works on either side of the
  // file name.
  const Case cases[] = {
      {{hex.Path()}, ""},
      {{"--raw", raw.Path()}, ""},
      {{raw.Path(), "--raw"}, ""},
      {{}, CAPTURE_HEX},
      {{"-"}, CAPTURE_HEX},
      {{"--raw"}, std::string(CAPTURE.begin(), CAPTURE.end())},
  };
  for (const Case& c : cases) {
    const CommandRun run = RunWith(c.args, c.standardInput);
    const std::string what = c.args.empty() ? "<stdin>" : c.args[0];
    EXPECT_EQ(run.status, EXIT_DECODED) << what;
    EXPECT_EQ(run.out, CAPTURE_REPORTS) << what;
    EXPECT_EQ(run.err, "32 bytes, 4 reports\n") << what;
  }
}

TEST(RunDecode, StatsFollowTheReports) {
  const CTempFile hex(STATS_CAPTURE_HEX);
  ASSERT_FALSE(hex.Path().empty());
  struct Case {
    std::vector<std::string> args;
    std::string standardInput;
  };
  const Case cases[] = {
      {{"--stats", hex.Path()}, ""},
      {{hex.Path(), "--stats"}, ""},
      {{"--stats"}, STATS_CAPTURE_HEX},
  };
  for (const Case& c : cases) {
    const CommandRun run = RunWith(c.args, c.standardInput);
    EXPECT_EQ(run.status, EXIT_DECODED) << c.args[0];
    EXPECT_EQ(run.out, STATS_CAPTURE_OUT) << c.args[0];
    EXPECT_EQ(run.err, "33 bytes, 1 reports\n") << c.args[0];
  }
  // Without the option, the reports alone.
  EXPECT_EQ(RunWith({hex.Path()}).out, "pressure 259\n");
}

TEST(RunDecode, RefusesBadUseAndBadInputWithoutPrintingReports) {
  const CTempFile badHex(std::string(CAPTURE_HEX) + "FF CD 0x05\n");
  const CTempFile other("FF\n");
  struct Case {
    std::vector<std::string> args;
    std::string standardInput;
    std::string errorNeedle;
  };
  // The directory row must fail at reading, not at opening. In the last row the number of files is
  // refused, not the bad hex in the second one.
  const Case cases[] = {
      {{badHex.Path()}, "", "line 7: '0x05' is not a byte"},
      {{}, "FF CD\n05 5D 5 01 03\n", "standard input: line 2: '5'"},
      {{"--stats", badHex.Path()}, "", "line 7: '0x05' is not a byte"},
      {{"--verbose"}, "", "unknown option '--verbose'"},
      {{"--stat", other.Path()}, "", "unknown option '--stat'"},
      {{"--stats=all", other.Path()}, "", "unknown option '--stats=all'"},
      {{"-x", other.Path()}, "", "unknown option '-x'"},
      {{"/nonexistent/capture.hex"}, "", "cannot open '/nonexistent/capture.hex'"},
      {{testing::TempDir()}, "", "cannot read '"},
      {{other.Path(), badHex.Path()}, "", "only one input file"},
  };
  for (const Case& c : cases) {
    const CommandRun run = RunWith(c.args, c.standardInput);
    const std::string what = c.args.empty() ? "<stdin>" : c.args[0];
    EXPECT_EQ(run.status, EXIT_BAD_USE_OR_INPUT) << what;
    // The bad hex file holds four good reports before its bad token, so the whole input has to be
    // parsed before the first report is printed.
    EXPECT_EQ(run.out, "") << what;
    EXPECT_NE(run.err.find(c.errorNeedle), std::string::npos) << what << ": " << run.err;
  }
}

TEST(RunDecode, HelpGoesToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const CommandRun run = RunWith({option});
    EXPECT_EQ(run.status, EXIT_DECODED);
    EXPECT_EQ(run.out.rfind("usage: quorvel-decode [--raw] [--stats] [FILE]\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("stats short-for-kind <n>"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// In their shortest frames the ten pressures, the result and the error take 10 * 7 + 10 + 6 = 86
// bytes, which leaves at most 14 of the 100 for anything else.
TEST(RunDecode, SampleCaptureShippedWithTheTools) {
  const CommandRun run = RunWith({QUORVEL_SAMPLE_CAPTURE});
  EXPECT_EQ(run.status, EXIT_DECODED);
  EXPECT_EQ(run.out,
            "pressure 0\npressure 12\npressure 45\npressure 90\npressure 140\n"
            "pressure 170\n"  // after a doubled FF
            "pressure 150\npressure 120\npressure 95\n"
            "result 128 82 0 71 報告： 血壓正常，心率正常!\n"
            "pressure 8\n"
            "error 1 報告: 氣袋沒有綁好!\n");
  EXPECT_EQ(run.err, "100 bytes, 12 reports\n");
}

}  // namespace
}  // namespace quorvel::decode
