/*
 * Runs one decode from arguments to exit status. RunDecode parses the options, reads the whole
 * input into memory, then picks one of three paths: raw bytes, a recording of both directions, or
 * plain hex text. Both text forms are parsed to the end before the first report is printed, so a
 * bad token leaves the output empty. Reports and statistics go to the output stream, while the
 * byte counts and every complaint go to the error stream.
 */
#include "DecodeCommand.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "CaptureReader.h"
#include "HexText.h"
#include "RecordingLines.h"
#include "ReportLines.h"

namespace quorvel::decode {

namespace {

constexpr const char* PROGRAM = "quorvel-decode";
constexpr const char* STDIN_NAME = "-";
constexpr const char* STDIN_TEXT = "standard input";
constexpr const char* STATS_TAG = "stats";
// StatsLines puts a space and the cause after the tag, so this one gives lines such as "stats >
// skipped 3".
constexpr const char* STATS_TO_MODULE_TAG = "stats >";
constexpr const char* STATS_TO_PROGRAM_TAG = "stats <";

using hextext::ReadWholeFile;

// The line formats, cause names and exit status promised here are produced by ReportLine,
// CommandName, StatsLines and the summary functions, so a change in either place needs the other.
constexpr const char* USAGE =
    "usage: quorvel-decode [--raw] [--stats] [FILE]\n"
    "\n"
    "Decodes a byte stream captured from the measuring module's serial line and prints one\n"
    "line per report, in order:\n"
    "  pressure <value>\n"
    "  result <systolic> <diastolic> <arrhythmia> <pulse> <verdict text>\n"
    "  error <code> <error text>\n"
    "and then '<n> bytes, <n> reports' on standard error.\n"
    "\n"
    "FILE (or standard input when absent or '-') is hex text by default: bytes as two hex\n"
    "digits separated by white space; lines starting with '#' are comments. The whole input\n"
    "is checked first: on a bad token nothing is decoded and the exit status is 2.\n"
    "\n"
    "A recording of both directions, as the tap writes it ('quorvel-port-link tap'), is\n"
    "recognised by its first line that is not a comment: '<seconds.millis> > HEX' (program\n"
    "to module) or '<seconds.millis> < HEX' (module to program). Each direction is read on\n"
    "its own, and every command and report is printed with the time and direction of the\n"
    "line that completes it, in recorded order:\n"
    "  12.345 > START              (START, STOP, SLEEP, WAKE or UNKNOWN <code in hex>)\n"
    "  12.401 < pressure 259\n"
    "and then '<n> bytes > (<n> commands), <n> bytes < (<n> reports)' on standard error.\n"
    "A malformed line is named with its number; nothing is decoded and the exit status is 2.\n"
    "\n"
    "  --raw      FILE holds the raw bytes as received\n"
    "  --stats    after the reports, print what the frame reading rejected (standard output),\n"
    "             one line per cause:\n"
    "               stats skipped <n>         bytes skipped while hunting for a frame's FF\n"
    "               stats bad-sync2 <n>       frames whose FF was not followed by CD\n"
    "               stats bad-length <n>      frames whose length byte was outside 3..8\n"
    "               stats bad-checksum <n>    frames whose checksum did not match\n"
    "               stats unknown-kind <n>    whole frames of a kind that is not a report\n"
    "               stats short-for-kind <n>  whole report frames too short for their data\n"
    "             The bytes a rejected frame held after its FF are read again for the next\n"
    "             frame; each byte is counted once. For a recording, each direction is\n"
    "             counted apart: 'stats > <cause> <n>' for the program's bytes (where every\n"
    "             whole frame is a command: unknown-kind and short-for-kind stay 0), then\n"
    "             'stats < <cause> <n>' for the module's.\n"
    "  -h, --help show this help\n";

struct Options {
  bool raw = false;
  bool stats = false;
  bool help = false;
  std::string input = STDIN_NAME;
};

// Goes through every argument before anything acts on them, so "--help" followed by an unknown
// option still fails. After "--" each argument counts as a file name, which is how a file called
// "--raw" can be named. Returns false once it has written the reason to `err`.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& err) {
  // Kept apart from options.input, whose default is already "-": with "- a.txt" the second name
  // must be refused although the first one equals the default.
  bool haveInput = false;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--raw") {
      options.raw = true;
    } else if (!optionsEnded && arg == "--stats") {
      options.stats = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      // Only noted here; RunDecode prints the help before it reads any input.
      options.help = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      err << PROGRAM << ": unknown option '" << arg << "' (try --help)\n";
      return false;
    } else if (haveInput) {
      err << PROGRAM << ": only one input file may be given (got '" << options.input << "' and '" << arg
          << "')\n";
      return false;
    } else {
      options.input = arg;
      haveInput = true;
    }
  }
  return true;
}

// "PROGRAM: cannot <what> <subject>: <reason>", the reason being the system's text for
// `error` (an errno value read right after the call that failed, before anything can change it).
void SayCannot(std::ostream& err, const char* what, const std::string& subject, int error) {
  err << PROGRAM << ": cannot " << what << ' ' << subject << ": " << std::strerror(error) << '\n';
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Reads the whole input; on failure says why on `err`.
bool ReadInput(const std::string& name, std::FILE* standardInput, std::string& contents, std::ostream& err) {
  if (name == STDIN_NAME) {
    if (ReadWholeFile(standardInput, contents)) return true;
    // Copied at once, because building the std::string argument and writing to the stream may both
    // change errno.
    const int error = errno;
    SayCannot(err, "read", STDIN_TEXT, error);
    return false;
  }
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    const int error = errno;  // before Quoted allocates
    SayCannot(err, "open", Quoted(name), error);
    return false;
  }
  const bool read = ReadWholeFile(file, contents);
  // Taken before fclose, which may set errno itself. The value means something only when `read` is
  // false, and only then is it used.
  const int error = errno;
  std::fclose(file);
  if (!read) SayCannot(err, "read", Quoted(name), error);
  return read;
}

// The name shown in parse errors: "-" would tell the operator little, so it becomes "standard
// input".
std::string InputName(const Options& options) {
  return options.input == STDIN_NAME ? STDIN_TEXT : options.input;
}

// The path for a recording of both directions. The chunks are complete before DecodeRecording
// writes its first line, so a malformed line near the end still prevents all output.
int DecodeRecordingText(const std::string& contents, const Options& options, std::ostream& out, std::ostream& err) {
  std::vector<recording::Chunk> chunks;
  recording::RecordingError error;
  if (!recording::ParseRecording(contents, chunks, error)) {
    err << PROGRAM << ": " << InputName(options) << ": " << recording::RecordingErrorMessage(error) << '\n';
    return EXIT_BAD_USE_OR_INPUT;
  }
  const RecordingSummary summary = DecodeRecording(chunks, out);
  // Two blocks of six lines, the program's bytes first and the module's second, matching the order
  // in the summary line.
  if (options.stats) {
    out << StatsLines(summary.toModule.rejects, STATS_TO_MODULE_TAG)
        << StatsLines(summary.toProgram.rejects, STATS_TO_PROGRAM_TAG);
  }
  // Flushed before the summary goes to `err`, so that the reports come first when both streams end
  // up on the same terminal.
  out.flush();
  err << RecordingSummaryLine(summary) << '\n';
  return EXIT_DECODED;
}

}  // namespace

int RunDecode(const std::vector<std::string>& args, std::FILE* standardInput, std::ostream& out,
              std::ostream& err) {
  Options options;
  // Wrong usage, an unreadable input and malformed text all share this status; the message on
  // `err` tells them apart.
  if (!ParseOptions(args, options, err)) return EXIT_BAD_USE_OR_INPUT;
  if (options.help) {
    out << USAGE;
    return EXIT_DECODED;
  }
  std::string contents;
  if (!ReadInput(options.input, standardInput, contents, err)) return EXIT_BAD_USE_OR_INPUT;

  // Raw input skips this test, so captured bytes that happen to resemble a recording's text are
  // still decoded as bytes.
  if (!options.raw && recording::LooksLikeRecording(contents)) return DecodeRecordingText(contents, options, out, err);

  std::vector<uint8_t> bytes;
  if (options.raw) {
    // Each char converts to uint8_t modulo 256, so a byte held as -1 where char is signed arrives
    // as 255 (FF).
    bytes.assign(contents.begin(), contents.end());
  } else {
    HexError error;
    if (!ParseHexCapture(contents, bytes, error)) {
      err << PROGRAM << ": " << InputName(options) << ": " << HexErrorMessage(error) << '\n';
      return EXIT_BAD_USE_OR_INPUT;
    }
  }
  const DecodeSummary summary = DecodeCapture(bytes, out);
  // Comes after DecodeCapture has written its reports, since the counts are final only when the
  // last byte has been read.
  if (options.stats) out << StatsLines(summary.rejects, STATS_TAG);
  out.flush();
  err << SummaryLine(summary) << '\n';
  return EXIT_DECODED;
}

}  // namespace quorvel::decode
