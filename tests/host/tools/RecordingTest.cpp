/*
 * Checks the text form of a serial recording in both directions. ParseRecording turns lines of
 * time, direction and hex bytes into chunks or reports the first bad line, and ChunkLine writes a
 * chunk in the form the parser reads back. LooksLikeRecording decides from the content whether
 * text is meant as a recording at all. CRecordingWriter puts such lines into a file, which has to
 * be readable while the writer is still open.
 */
#include "Recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempFolder.h"

namespace quorvel::recording {
namespace {

TEST(RecordingTest, ReadsChunksCommentsAndBlankLines) {
  // Mixes the layouts the parser has to accept: CRLF ends, tabs, leading and trailing spaces,
  // lower-case hex and a last line without an end. Times become whole milliseconds, so 12.401 is
  // 12401.
  const std::string text =
      "# tap COM3 <-> /dev/ttyUSB0\n"
      "\n"
      "0.000 > FF CD 03 A3 A0\r\n"
      "  12.401\t<  ff cd 05 5d 54 01 03 \n"
      "   # indented comment\n"
      "12.401 < 00";  // no line end at the end
  std::vector<Chunk> chunks;
  RecordingError error;
  ASSERT_TRUE(ParseRecording(text, chunks, error)) << RecordingErrorMessage(error);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].ms, 0);
  EXPECT_EQ(chunks[0].direction, Direction::ToModule);
  EXPECT_EQ(chunks[0].bytes, (std::vector<uint8_t> {0xFF, 0xCD, 0x03, 0xA3, 0xA0}));
  EXPECT_EQ(chunks[1].ms, 12401);
  EXPECT_EQ(chunks[1].direction, Direction::ToProgram);
  EXPECT_EQ(chunks[1].bytes, (std::vector<uint8_t> {0xFF, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03}));
  EXPECT_EQ(chunks[2].ms, 12401) << "equal times are allowed";
}

TEST(RecordingTest, ChunkLineIsReadBackAsTheSameChunk) {
  // 3600001 ms is 3600 s and 1 ms, so the fraction has to be padded to 001 to be read back
  // correctly.
  const Chunk written {3600001, Direction::ToProgram, {0x00, 0x5A, 0xFF}};
  EXPECT_EQ(ChunkLine(written), "3600.001 < 00 5A FF");
  std::vector<Chunk> chunks;
  RecordingError error;
  ASSERT_TRUE(ParseRecording(ChunkLine(written) + "\n", chunks, error));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].ms, written.ms);
  EXPECT_EQ(chunks[0].direction, written.direction);
  EXPECT_EQ(chunks[0].bytes, written.bytes);
}

TEST(RecordingTest, MalformedLinesAreNamedWithTheirNumberAndWhy) {
  // `line` counts from 1 and includes comment and blank lines; `why` is only a part of the
  // message, so the wording around it may change.
  struct Case {
    std::string text;
    std::size_t line;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"# c\n1.000 > A0\nFF CD 03 A3 A0\n", 3, "'FF' is not a time"},
      {"1.5 > A0\n", 1, "'1.5' is not a time (seconds with three decimals"},
      {"1.0000 > A0\n", 1, "'1.0000' is not a time"},
      {"-1.000 > A0\n", 1, "'-1.000' is not a time"},
      {"1234567890.000 > A0\n", 1, "is not a time"},
      {"1.000\n", 1, "missing direction"},
      {"1.000 >> A0\n", 1, "'>>' is not a direction"},
      {"1.000 ->A0\n", 1, "'->A0' is not a direction"},
      {"\n1.000 <\n", 2, "no bytes after the direction"},
      {"1.000 < FF CD 5\n", 1, "'5' is not a byte (two hex digits expected)"},
      {"1.000 < FF GG\n", 1, "'GG' is not a byte"},
      {"1.000 < FF\x01\n", 1, "'FF\\x01' is not a byte"},
      {"2.000 > A0\n1.999 < 00\n", 2, "time 1.999 is earlier than the line before (2.000)"},
  };
  for (const Case& c : cases) {
    std::vector<Chunk> chunks;
    RecordingError error;
    EXPECT_FALSE(ParseRecording(c.text, chunks, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.why), std::string::npos) << c.text << " -> " << error.message;
    // rfind with position 0 matches only at the start, so the line number has to lead the message.
    EXPECT_EQ(RecordingErrorMessage(error).rfind("line " + std::to_string(c.line) + ": ", 0), 0u);
  }
}

TEST(RecordingTest, TellsARecordingFromAPlainHexCapture) {
  EXPECT_TRUE(LooksLikeRecording("# c\n\n0.001 > FF CD\n"));
  // The direction sign in second place is enough, even though "x" is not a time.
  EXPECT_TRUE(LooksLikeRecording("x < FF\n")) << "meant as a recording: read as one, and its error shown";
  EXPECT_FALSE(LooksLikeRecording("# c\nFF CD 05 59 54 00 00\n"));
  EXPECT_FALSE(LooksLikeRecording(""));
  EXPECT_FALSE(LooksLikeRecording("# only comments\n"));
}

TEST(RecordingTest, WriterFlushesEveryLineAndStartsTheFileAnew) {
  const hostsupport::CTempFolder folder("recording");
  ASSERT_TRUE(folder.IsMade());
  const std::string path = folder.PathOf("line.rec");
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the writer opens the file.
  std::ofstream(path) << "old contents\n";
  {
    CRecordingWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Comment("tap"));
    ASSERT_TRUE(writer.Write({42, Direction::ToModule, {0xA0}}));
    // Still open: what was written is already in the file.
    std::ifstream in(path);
    // Reads through a second handle while the writer is alive; text still held in the writer's
    // buffer would be missing here.
    std::stringstream contents;
    contents << in.rdbuf();
    EXPECT_EQ(contents.str(), "# tap\n0.042 > A0\n");
  }
}

}  // namespace
}  // namespace quorvel::recording
