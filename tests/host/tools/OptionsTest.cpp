/*
 * Checks how the simulator's command line becomes a set of options or a refusal with a reason.
 * Parse hands a list of arguments to ParseOptions, and the outcome holds either the options or an
 * error text. The tables cover limits, malformed values and options that exclude each other. No
 * simulator is started and no path named here is opened by the tests.
 */
#include <gtest/gtest.h>

#include "Options.h"

namespace quorvel::sim {
namespace {

// Puts a program name in front, since ParseOptions is given the list in the form of argv, where
// the first entry is not an option.
ParseOutcome Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-module-sim");
  return ParseOptions(args);
}

TEST(SimOptions, DefaultsWithoutArguments) {
  const ParseOutcome out = Parse({});
  // Fatal, because the next line dereferences the options, which are empty after a refusal.
  ASSERT_TRUE(out.options);
  const SimOptions& o = *out.options;
  EXPECT_EQ(o.com, 3);
  EXPECT_DOUBLE_EQ(o.rateHz, 20.0);
  EXPECT_DOUBLE_EQ(o.durationS, 8.0);
  EXPECT_EQ(o.result.systolic, 120);
  EXPECT_EQ(o.result.diastolic, 80);
  EXPECT_EQ(o.result.pulse, 72);
  EXPECT_FALSE(o.result.arrhythmia);
  EXPECT_FALSE(o.errorCode);
  EXPECT_FALSE(o.silent || o.noise || o.flood || o.help || o.absoluteClock);
  EXPECT_EQ(o.delayMs, 0);
  EXPECT_DOUBLE_EQ(o.lifetimeS, 0.0);
  EXPECT_TRUE(o.logPath.empty() && o.quitFile.empty() && o.serialDir.empty());
}

TEST(SimOptions, AcceptsEveryOptionInBothSpellings) {
  // A value may follow as the next argument or after an equals sign, and the two forms may be
  // mixed in one call. 4294967295 is the largest 32-bit unsigned number, so the seed must not pass
  // through a signed int.
  const ParseOutcome out = Parse({"--com", "7", "--rate=12.5", "--duration", "0.25", "--result", "300/150/255/1",
                                  "--silent", "--noise", "--flood", "--delay=40", "--seed", "4294967295",
                                  "--log", "/tmp/a.log", "--quit-file=/tmp/q", "--lifetime", "1.5",
                                  "--serial-dir", "/tmp/s", "--absolute-clock"});
  ASSERT_TRUE(out.options) << out.error;
  const SimOptions& o = *out.options;
  EXPECT_EQ(o.com, 7);
  EXPECT_DOUBLE_EQ(o.rateHz, 12.5);
  EXPECT_DOUBLE_EQ(o.durationS, 0.25);
  EXPECT_EQ(o.result.systolic, 300);
  EXPECT_EQ(o.result.diastolic, 150);
  EXPECT_EQ(o.result.pulse, 255);
  EXPECT_TRUE(o.result.arrhythmia);
  EXPECT_TRUE(o.silent && o.noise && o.flood && o.absoluteClock);
  EXPECT_EQ(o.delayMs, 40);
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_EQ(o.logPath, "/tmp/a.log");
  EXPECT_EQ(o.quitFile, "/tmp/q");
  EXPECT_DOUBLE_EQ(o.lifetimeS, 1.5);
  EXPECT_EQ(o.serialDir, "/tmp/s");
}

// Every port number Windows gives, from 1 to 256 (USB adapters often get one above 9).
TEST(SimOptions, AcceptsEveryPortNumber) {
  for (const char* com : {"1", "9", "10", "12", "100", "256"}) {
    const ParseOutcome out = Parse({"--com", com});
    ASSERT_TRUE(out.options) << com << ": " << out.error;
    EXPECT_EQ(out.options->com, std::stoi(com));
  }
}

TEST(SimOptions, ErrorCodeAndHelp) {
  // Asking for help does not stop the other options from being read: the error code is still
  // there.
  const ParseOutcome out = Parse({"--error", "3", "--help"});
  ASSERT_TRUE(out.options);
  EXPECT_EQ(out.options->errorCode, 3);
  EXPECT_TRUE(out.options->help);
}

TEST(SimOptions, RejectsBadInputWithAReason) {
  // Several cases sit one step past a limit: port 0 and 257 around 1 to 256, 32768 after the
  // highest systolic value 32767, 256 after the highest value of a byte. Others have trailing
  // characters (3x), a missing or empty value, an empty part (120//72), or a value given to a
  // plain switch (--silent=1). The last one is refused for its combination, as a measurement ends
  // with either a result or an error.
  const std::vector<std::vector<std::string>> cases = {
      {"--com", "0"},         {"--com", "257"},         {"--com", "3x"},       {"--com"},
      {"--rate", "0"},        {"--rate", "-1"},         {"--rate", "nan"},     {"--rate", "1001"},
      {"--duration", "-0.5"}, {"--duration", "abc"},    {"--delay", "-1"},     {"--delay", "1.5"},
      {"--error", "256"},     {"--seed", "-3"},         {"--lifetime", "0"},   {"--log", ""},
      {"--result", "120/80"}, {"--result", "1/2/3/4/5"}, {"--result", "32768/80/72"},
      {"--result", "120/80/256"}, {"--result", "120/80/72/2"}, {"--result", "120//72"},
      {"--bogus"},            {"positional"},           {"--silent=1"},
      {"--result", "120/80/72", "--error", "1"},
  };
  for (const auto& args : cases) {
    const ParseOutcome out = Parse(args);
    EXPECT_FALSE(out.options) << args[0];
    EXPECT_FALSE(out.error.empty()) << args[0];
  }
}

TEST(SimOptions, ReplayTakesARecordingAndASpeedButNothingThatShapesAnInventedModule) {
  const ParseOutcome out = Parse({"--replay", "/tmp/s.rec", "--speed=2.5", "--com", "4", "--log", "/tmp/a.log",
                                  "--quit-file", "/tmp/q", "--lifetime", "9", "--absolute-clock"});
  ASSERT_TRUE(out.options) << out.error;
  EXPECT_EQ(out.options->replayPath, "/tmp/s.rec");
  EXPECT_DOUBLE_EQ(out.options->speed, 2.5);
  // Without --speed a recording plays at 1.0, its own pace.
  EXPECT_DOUBLE_EQ(Parse({"--replay", "/tmp/s.rec"}).options->speed, 1.0);

  // Apart from the first four, these pair --replay with an option that shapes the invented module.
  // The last case puts --seed first, so the check cannot depend on the order of the arguments.
  const std::vector<std::vector<std::string>> refused = {
      {"--speed", "2"},  // no recording to play
      {"--replay", ""},
      {"--replay", "r", "--speed", "0"},
      {"--replay", "r", "--speed", "1001"},
      {"--replay", "r", "--rate", "10"},
      {"--replay", "r", "--duration", "1"},
      {"--replay", "r", "--result", "120/80/72"},
      {"--replay", "r", "--error", "1"},
      {"--replay", "r", "--silent"},
      {"--replay", "r", "--noise"},
      {"--replay", "r", "--flood"},
      {"--replay", "r", "--delay", "5"},
      {"--seed", "1", "--replay", "r"},
  };
  for (const auto& args : refused) {
    const ParseOutcome bad = Parse(args);
    EXPECT_FALSE(bad.options) << args[0] << " " << args.back();
    EXPECT_FALSE(bad.error.empty()) << args[0] << " " << args.back();
  }
}

TEST(SimOptions, MeasuredValuesEdges) {
  // The limits differ: systolic stops at 32767, while diastolic may use all 16 bits, up to 65535.
  const auto high = ParseMeasuredValues("32767/65535/0/0");
  ASSERT_TRUE(high);
  EXPECT_EQ(high->systolic, 32767);
  EXPECT_EQ(high->diastolic, 65535);
  EXPECT_EQ(high->pulse, 0);
  // A leading plus sign is refused, though the usual number conversions of the C library would
  // accept it.
  EXPECT_FALSE(ParseMeasuredValues("+1/2/3"));
  EXPECT_FALSE(ParseMeasuredValues(""));
}

}  // namespace
}  // namespace quorvel::sim
