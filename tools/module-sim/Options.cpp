/*
 * Turns the command line into a filled SimOptions or one error text. Names are looked up in two
 * tables, one of flags that switch a bool on and one of options whose setter checks and stores a
 * value. The first error ends the parse and the half-filled options are dropped, so a setter may
 * store before it checks. Rules between options are tested after the last argument, which makes
 * their order on the command line irrelevant. They rely on the set of names given, since a stored
 * value cannot tell a default from the same value typed in.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "PortLink.h"

namespace quorvel::sim {

namespace {

constexpr long MAX_SYSTOLIC = 0x7FFF;  // 15 bits: the top bit of its high byte is the arrhythmia mark
// The error texts in the table below spell these limits out as plain words, so a changed limit has
// to be changed there too.
constexpr double MAX_RATE_HZ = 1000.0;
constexpr double MAX_SECONDS = 86400.0;
constexpr double MAX_SPEED = 1000.0;

// What a replayed module does comes from its recording: these shape an invented one.
const char* const INVENTED_MODULE_OPTIONS[] = {"--rate", "--duration", "--result", "--error", "--silent",
                                               "--noise", "--flood", "--delay", "--seed"};

// Takes the whole text as one base-10 number within low and high, both included. strtol itself
// would skip a leading blank and accept a plus sign, hence the test up front; "-1" does get parsed
// and is then refused by a low of 0.
std::optional<long> ParseInteger(const std::string& text, long low, long high) {
  if (text.empty() || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success, so an older error left here
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // For "12x" the end pointer stops at the x, not at the terminator, and the text is refused.
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// Like ParseInteger with both bounds included, but strtod also reads exponents: "1e2" is 100.
std::optional<double> ParseDecimal(const std::string& text, double low, double high) {
  if (text.empty() || text[0] == '+' || text[0] == ' ') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod accepts "nan", which compares false with both bounds and would pass the range test
  // without isfinite.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Empty parts are kept: "120/" gives "120" and "", and an empty text gives one empty part. Callers
// can therefore count the parts and let the number parser refuse the empty ones.
std::vector<std::string> SplitOnSlash(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  for (;;) {
    const std::string::size_type slash = text.find('/', begin);
    // Without a further slash the length is npos minus begin, still more than what is left, so
    // substr takes the rest.
    parts.push_back(text.substr(begin, slash - begin));
    if (slash == std::string::npos) return parts;
    begin = slash + 1;
  }
}

// Applies one option that takes a value; returns an error text, empty when accepted.
using ValueSetter = std::function<std::string(SimOptions&, const std::string&)>;

// The message is built before the call whether or not the value was accepted.
std::string Expect(bool ok, const std::string& what) { return ok ? std::string() : what; }

// Built on the first call and shared from then on. A new option that takes a value needs an entry
// here and a line in UsageText; one that shapes the invented module also belongs in
// INVENTED_MODULE_OPTIONS.
const std::map<std::string, ValueSetter>& ValueOptions() {
  static const std::map<std::string, ValueSetter> table = {
      {"--com", [](SimOptions& o, const std::string& v) {
         const auto n = ParseInteger(v, quorvel::ports::FIRST_COM, quorvel::ports::LAST_COM);
         if (n) o.com = static_cast<int>(*n);
         return Expect(n.has_value(), "--com needs a port number from " + std::to_string(quorvel::ports::FIRST_COM) +
                                          " to " + std::to_string(quorvel::ports::LAST_COM));
       }},
      {"--serial-dir", [](SimOptions& o, const std::string& v) {
         o.serialDir = v;
         return Expect(!v.empty(), "--serial-dir needs a directory");
       }},
      {"--rate", [](SimOptions& o, const std::string& v) {
         const auto n = ParseDecimal(v, 0.0, MAX_RATE_HZ);
         // ParseDecimal lets its lower bound through, so 0 needs this extra test: the frame period
         // is 1000 divided by the rate.
         if (n && *n > 0.0) o.rateHz = *n;
         return Expect(n && *n > 0.0, "--rate needs frames per second, above 0 and at most 1000");
       }},
      {"--duration", [](SimOptions& o, const std::string& v) {
         // Here 0 is a legal value: the module still sends one pressure frame before the end
         // frame.
         const auto n = ParseDecimal(v, 0.0, MAX_SECONDS);
         if (n) o.durationS = *n;
         return Expect(n.has_value(), "--duration needs seconds, 0 to 86400");
       }},
      {"--result", [](SimOptions& o, const std::string& v) {
         const auto r = ParseMeasuredValues(v);
         if (r) o.result = *r;
         return Expect(r.has_value(),
                       "--result needs SYS/DIA/PULSE[/A]: SYS 0-32767, DIA 0-65535, PULSE 0-255, A 0 or 1");
       }},
      {"--error", [](SimOptions& o, const std::string& v) {
         const auto n = ParseInteger(v, 0, 255);
         // Code 0 is a real error code. The optional, not the number, tells whether the
         // measurement ends in an error.
         if (n) o.errorCode = static_cast<uint8_t>(*n);
         return Expect(n.has_value(), "--error needs an error code from 0 to 255");
       }},
      {"--delay", [](SimOptions& o, const std::string& v) {
         const auto n = ParseInteger(v, 0, 3600000);
         if (n) o.delayMs = static_cast<int>(*n);
         return Expect(n.has_value(), "--delay needs milliseconds, 0 to 3600000");
       }},
      {"--seed", [](SimOptions& o, const std::string& v) {
         // The upper bound needs a long wider than 32 bits to hold it as a positive number.
         const auto n = ParseInteger(v, 0, 0xFFFFFFFFL);
         if (n) o.seed = static_cast<uint32_t>(*n);
         return Expect(n.has_value(), "--seed needs a number from 0 to 4294967295");
       }},
      {"--log", [](SimOptions& o, const std::string& v) {
         o.logPath = v;
         return Expect(!v.empty(), "--log needs a file name");
       }},
      {"--quit-file", [](SimOptions& o, const std::string& v) {
         o.quitFile = v;
         return Expect(!v.empty(), "--quit-file needs a path");
       }},
      {"--replay", [](SimOptions& o, const std::string& v) {
         o.replayPath = v;
         return Expect(!v.empty(), "--replay needs a recording");
       }},
      {"--speed", [](SimOptions& o, const std::string& v) {
         const auto n = ParseDecimal(v, 0.0, MAX_SPEED);
         // Recorded gaps are divided by this factor, so 0 is refused.
         if (n && *n > 0.0) o.speed = *n;
         return Expect(n && *n > 0.0, "--speed needs a factor, above 0 and at most 1000");
       }},
      {"--lifetime", [](SimOptions& o, const std::string& v) {
         const auto n = ParseDecimal(v, 0.0, MAX_SECONDS);
         // 0 does not mean "no limit"; that is had by leaving the option out.
         if (n && *n > 0.0) o.lifetimeS = *n;
         return Expect(n && *n > 0.0, "--lifetime needs seconds, above 0 and at most 86400");
       }},
  };
  return table;
}

// Pointers to members let one line in ParseOptions set whichever flag was found. Two names may
// share a field, as --help and -h do.
const std::map<std::string, bool SimOptions::*>& FlagOptions() {
  static const std::map<std::string, bool SimOptions::*> table = {
      {"--silent", &SimOptions::silent},
      {"--noise", &SimOptions::noise},
      {"--flood", &SimOptions::flood},
      {"--absolute-clock", &SimOptions::absoluteClock},
      {"--help", &SimOptions::help},
      {"-h", &SimOptions::help},
  };
  return table;
}

}  // namespace

// "120/80/72" and "120/80/72/0" give the same values. "120/80" has too few parts, and "120/80/72/"
// fails on its empty fourth part. Nothing is returned unless all the parts pass.
std::optional<MeasuredValues> ParseMeasuredValues(const std::string& text) {
  const std::vector<std::string> parts = SplitOnSlash(text);
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  const auto sys = ParseInteger(parts[0], 0, MAX_SYSTOLIC);
  const auto dia = ParseInteger(parts[1], 0, 0xFFFF);
  const auto pulse = ParseInteger(parts[2], 0, 0xFF);
  // A missing mark becomes a present 0, so the test below treats it like one that was typed in.
  const auto mark = parts.size() == 4 ? ParseInteger(parts[3], 0, 1) : std::optional<long>(0);
  if (!sys || !dia || !pulse || !mark) return std::nullopt;
  MeasuredValues values;
  // The casts lose nothing, as each range above fits its field.
  values.systolic = static_cast<uint16_t>(*sys);
  values.diastolic = static_cast<uint16_t>(*dia);
  values.pulse = static_cast<uint8_t>(*pulse);
  values.arrhythmia = *mark == 1;
  return values;
}

namespace {

// Returns the first conflict in the order of INVENTED_MODULE_OPTIONS, not of the command line:
// "--seed 5 --rate 20" with --replay complains about --rate. Even a value equal to the default
// conflicts.
std::string ReplayConflict(const SimOptions& options, const std::set<std::string>& given) {
  if (options.replayPath.empty()) return given.count("--speed") ? "--speed belongs to --replay" : "";
  for (const char* name : INVENTED_MODULE_OPTIONS) {
    if (given.count(name)) return std::string("--replay plays the recorded module: it takes no ") + name;
  }
  return std::string();
}

}  // namespace

// Expects the program's name in args[0] and skips it. An option given twice keeps its last value:
// "--rate 10 --rate 30" leaves 30. The outcome holds either options and an empty error, or no
// options and a text.
ParseOutcome ParseOptions(const std::vector<std::string>& args) {
  SimOptions options;
  std::set<std::string> given;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    const std::string::size_type equals = name.find('=');
    // The first equals sign splits, so "--log=a=b" names the file "a=b". A single-dash name is not
    // split, which leaves "-h=1" an unknown option.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      // The value has to be copied out before the resize below cuts it off the name.
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    const auto flag = FlagOptions().find(name);
    // A flag with a value, such as "--silent=1", falls through to the value table, is not found
    // there and ends as an unknown option.
    if (flag != FlagOptions().end() && !inlineValue) {
      // --help does not stop the loop, so a wrong argument after it is still reported as an error.
      options.*(flag->second) = true;
      given.insert(name);
      continue;
    }
    const auto setter = ValueOptions().find(name);
    if (setter == ValueOptions().end()) return {std::nullopt, "unknown option " + args[i]};
    if (!inlineValue && i + 1 >= args.size()) return {std::nullopt, name + " needs a value"};
    // Steps over the argument it takes, whatever that looks like: "--log --noise" logs to a file
    // named "--noise" and leaves the noise off.
    const std::string value = inlineValue ? *inlineValue : args[++i];
    const std::string error = setter->second(options, value);
    if (!error.empty()) return {std::nullopt, error + " (got '" + value + "')"};
    given.insert(name);
  }
  // The result has a default, so the name shows whether it was asked for; the error code is empty
  // unless given.
  if (given.count("--result") && options.errorCode) return {std::nullopt, "--result and --error exclude each other"};
  const std::string conflict = ReplayConflict(options, given);
  if (!conflict.empty()) return {std::nullopt, conflict};
  return {options, std::string()};
}

// The defaults and limits in this text are typed by hand, apart from the port range, and have to
// follow any change to the options.
const char* UsageText() {
  // The raw string is closed and reopened around the port range macro, so that the compiler joins
  // the neighbouring literals into one.
  return R"(usage: quorvel-module-sim [options]

Plays the blood-pressure measuring module on a pseudo-terminal reachable as COMn
through the link <serial dir>/comn (created once the line is ready, removed at the end).

  --com N            port number )" QUORVEL_COM_RANGE_TEXT R"( (default 3)
  --serial-dir DIR   where the comN links live; QUORVEL_SERIAL_DIR wins when set;
                     default <dir of this program>/../serial
  --rate HZ          pressure frames per second (default 20, decimals allowed)
  --duration S       seconds of one measurement (default 8, decimals allowed)
  --result S/D/P[/A] result sent at the end: systolic/diastolic/pulse[/arrhythmia 0|1]
                     (default 120/80/72/0)
  --error CODE       end each measurement with an error report (0..255) instead
  --silent           never answer; still log what is received
  --noise            mix garbage, wrong-checksum frames, bad lengths and stray FF
                     between the valid frames (every valid frame stays whole)
  --flood            after a start, pressure frames back to back at the line's
                     full rate (115200 baud) for --duration seconds, then the result
  --delay MS         answer a start only after MS milliseconds
  --seed N           seed of the noise generator (default 1)
  --log FILE         write the log there instead of standard output
  --quit-file PATH   end cleanly as soon as PATH exists (checked every 20 ms)
  --lifetime S       end on its own after S seconds (default: no limit)
  --absolute-clock   log CLOCK_MONOTONIC milliseconds instead of ms since ready
  --replay FILE      play the module of a recording made by the tap (quorvel-port-link
                     tap) instead of inventing one: each command received is answered
                     with the module bytes that followed the same command in FILE
                     (matched by command code, in order: the n-th START received takes
                     the n-th recorded START), at their recorded delays; no bytes after
                     it, or no such command left: no answer. A new command ends the
                     answer still playing. Excludes the options that shape an invented
                     module (--rate ... --seed)
  --speed X          replay X times as fast (recorded gaps divided by X; default 1)
  --help             this text

Commands understood: START (FF CD 03 A3 A0) starts or restarts a measurement,
STOP ends it without a result, SLEEP ends it and ignores START until WAKE.

Log, one line per event, flushed at once:
  <ms> <kind> <HEX BYTES> [label]
  ms      integer milliseconds (monotonic) since the port became ready
  kind    ready   first line: "0 ready COM3 /dev/pts/5" (port name and pty instead of bytes)
          rx      valid frame received; label START, STOP, SLEEP, WAKE or UNKNOWN
          rx-bad  corrupt bytes received
          tx      valid frame sent; label "PRESSURE <v>", "RESULT <s> <d> <p> <a>" or "ERROR <c>"
          noise   noise bytes sent
          replay  recorded module bytes sent (--replay), one line per recorded chunk
  A tx or noise line is written once the last byte is handed to the line.
  Example: "412 tx FF CD 05 5B 54 00 02 PRESSURE 2"

Exit status: 0 after a clean end (quit file, lifetime, SIGINT, SIGTERM);
1 when the line cannot be set up or the port is attached elsewhere;
2 on bad command-line input or a malformed recording (its line number is named).
)";
}

}  // namespace quorvel::sim
