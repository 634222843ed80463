// A recording of both directions of a serial line, as text: what the tap between the program
// and a module writes, what the decoder reads and what the simulated module replays.
//
//   # a comment (a line whose first non-blank character is '#'); blank lines are ignored
//   12.345 > FF CD 03 A3 A0          program to module
//   12.401 < FF CD 05 5D 54 01 03    module to program
//
// One line per chunk of bytes as it was read from the line: seconds since the recording began
// with exactly three decimals (milliseconds), the direction mark, then the bytes as two hex
// digits each (either case), separated by blanks. Times never go back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::recording {

enum class Direction {
  ToModule,   // '>': the program's commands
  ToProgram,  // '<': the module's reports
};

struct Chunk {
  int64_t ms = 0;  // since the recording began
  Direction direction = Direction::ToModule;
  std::vector<uint8_t> bytes;
};

struct RecordingError {
  std::size_t line = 0;  // 1-based
  std::string message;   // what is wrong with that line
};

char DirectionMark(Direction direction);

// "12.345 > FF CD 03 A3 A0", without a line end.
std::string ChunkLine(const Chunk& chunk);

// Reads a whole recording. On the first malformed line returns false and says which and why;
// `chunks` then holds nothing of use.
bool ParseRecording(std::string_view text, std::vector<Chunk>& chunks, RecordingError& error);

// "line 7: ...".
std::string RecordingErrorMessage(const RecordingError& error);

// True when the first line that is neither blank nor a comment has a direction mark as its
// second word: the text is meant as a recording (and is read as one, errors included), not
// as a plain hex capture, whose lines hold only bytes.
bool LooksLikeRecording(std::string_view text);

// Writes a recording as it happens: every line reaches the file at once, so a process that is
// killed loses nothing it has written.
class CRecordingWriter {
 public:
  CRecordingWriter() = default;
  ~CRecordingWriter();
  CRecordingWriter(const CRecordingWriter&) = delete;
  CRecordingWriter& operator=(const CRecordingWriter&) = delete;

  // Creates the file, or empties an existing one: one file holds one recording, whose times
  // start at 0. False when it cannot be opened.
  bool Open(const std::string& path);

  // False when the line could not be written.
  bool Comment(const std::string& text);
  bool Write(const Chunk& chunk);

 private:
  bool WriteLine(const std::string& line);

  std::FILE* m_file = nullptr;
};

}  // namespace quorvel::recording
