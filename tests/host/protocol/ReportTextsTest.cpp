#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "res/ReportTexts.h"
#include "res/texts.h"

namespace quorvel {
namespace {

enum Verdict { LOW, NORMAL, BORDERLINE, HIGH };

// [verdict][arrhythmia], UTF-8 as the host build keeps them.
const char* const EXPECTED_VERDICTS[4][2] = {
    {"報告： 低血壓，心率正常!", "報告： 低血壓，心率不齊!"},
    {"報告： 血壓正常，心率正常!", "報告： 血壓正常，心率不齊!"},
    {"報告： 臨界高血壓，心率正常!", "報告： 臨界高血壓，心率不齊!"},
    {"報告： 高血壓，心率正常!", "報告： 高血壓，心率不齊!"},
};

TEST(VerdictText, EveryBoundaryInBothColumns) {
  struct Case {
    uint16_t systolic;
    uint16_t diastolic;
    Verdict verdict;
  };
  const Case cases[] = {
      // Low comes first, whatever else holds.
      {85, 100, LOW}, {89, 80, LOW}, {120, 59, LOW}, {90, 59, LOW}, {200, 59, LOW}, {89, 200, LOW},
      {0, 0, LOW},
      // Diastolic up to 86 and systolic up to 136: normal.
      {90, 60, NORMAL}, {120, 80, NORMAL}, {136, 86, NORMAL}, {90, 86, NORMAL},
      // Diastolic 87-93 or systolic 137-143, neither high: borderline.
      {90, 87, BORDERLINE}, {90, 93, BORDERLINE}, {120, 87, BORDERLINE}, {137, 60, BORDERLINE},
      {140, 80, BORDERLINE}, {143, 86, BORDERLINE}, {143, 93, BORDERLINE}, {120, 90, BORDERLINE},
      // Systolic 144 or more: high.
      {144, 60, HIGH}, {200, 80, HIGH}, {144, 93, HIGH}, {150, 90, HIGH},
      // Diastolic 94 or more: high whatever the systolic, a borderline one included.
      {90, 94, HIGH}, {136, 94, HIGH}, {137, 94, HIGH}, {143, 94, HIGH}, {144, 94, HIGH},
      {120, 100, HIGH}, {140, 100, HIGH}, {140, 300, HIGH}, {65535, 65535, HIGH},
  };
  for (const Case& c : cases) {
    for (uint16_t arrhythmia = 0; arrhythmia <= 1; ++arrhythmia) {
      EXPECT_STREQ(VerdictText(c.systolic, c.diastolic, arrhythmia), EXPECTED_VERDICTS[c.verdict][arrhythmia])
          << c.systolic << "/" << c.diastolic << " arrhythmia " << arrhythmia;
    }
  }
}

Verdict VerdictOf(uint16_t systolic, uint16_t diastolic) {
  const std::string text = VerdictText(systolic, diastolic, 0);
  for (const Verdict v : {LOW, NORMAL, BORDERLINE, HIGH}) {
    if (text == EXPECTED_VERDICTS[v][0]) return v;
  }
  ADD_FAILURE() << "unexpected verdict " << text << " for " << systolic << "/" << diastolic;
  return LOW;
}

TEST(VerdictText, RaisingEitherPressureNeverLowersTheVerdict) {
  // Past every limit on both sides, so each step from class to class is crossed.
  constexpr uint16_t TOP = 200;
  for (uint16_t systolic = 0; systolic < TOP; ++systolic) {
    for (uint16_t diastolic = 0; diastolic < TOP; ++diastolic) {
      const Verdict here = VerdictOf(systolic, diastolic);
      const uint16_t higherSystolic = static_cast<uint16_t>(systolic + 1);
      const uint16_t higherDiastolic = static_cast<uint16_t>(diastolic + 1);
      ASSERT_GE(VerdictOf(higherSystolic, diastolic), here) << "systolic raised from " << systolic << "/" << diastolic;
      ASSERT_GE(VerdictOf(systolic, higherDiastolic), here) << "diastolic raised from " << systolic << "/" << diastolic;
    }
  }
}

TEST(VerdictText, PunctuationIsFullWidthColonSpaceFullWidthCommaAsciiBang) {
  // 報告 U+5831 U+544A, U+FF1A, space ... U+FF0C ... '!'
  const std::string text = VerdictText(120, 80, 0);
  EXPECT_EQ(text,
            "\xE5\xA0\xB1\xE5\x91\x8A\xEF\xBC\x9A\x20\xE8\xA1\x80\xE5\xA3\x93\xE6\xAD\xA3\xE5\xB8\xB8"
            "\xEF\xBC\x8C\xE5\xBF\x83\xE7\x8E\x87\xE6\xAD\xA3\xE5\xB8\xB8\x21");
}

TEST(ErrorText, KnownCodesAndUnknown) {
  struct Case {
    uint16_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "報告: 測量不到有效的脈搏!"},
      {1, "報告: 氣袋沒有綁好!"},
      {2, "報告: 測量結果數值有誤!"},
      {3, "報告: 進入超壓保護!"},
      {4, "報告: 幹預過多!"},
      {5, "報告: 未知錯誤!"},
      {7, "報告: 未知錯誤!"},
      {255, "報告: 未知錯誤!"},
      {65535, "報告: 未知錯誤!"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ErrorText(c.code), c.text) << "code " << c.code;
  // Ordinary colon and one space after 報告.
  EXPECT_EQ(std::string(ErrorText(7)), "\xE5\xA0\xB1\xE5\x91\x8A\x3A\x20\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x8C\xAF\xE8\xAA\xA4\x21");
}

// The driver of the run script takes a report pane that begins with the report word for the
// module's answer: every verdict, every error and every command's outcome begins with it, and
// the texts meanwhile do not.
TEST(ReportTexts, EveryOutcomeAndNoOtherPaneTextBeginsWithTheReportWord) {
  const std::string prefix = texts::REPORT_PREFIX;
  const auto beginsWithIt = [&prefix](const std::string& text) { return text.compare(0, prefix.size(), prefix) == 0; };
  std::vector<std::string> outcomes = {texts::NO_RESPONSE, texts::STOPPED, texts::SLEEPING, texts::AWAKE};
  for (uint16_t code = 0; code <= 5; ++code) outcomes.push_back(ErrorText(code));
  const uint16_t systolics[] = {85, 120, 140, 150};  // low, normal, borderline, high
  for (const uint16_t systolic : systolics) {
    outcomes.push_back(VerdictText(systolic, 80, 0));
    outcomes.push_back(VerdictText(systolic, 80, 1));
  }
  for (const std::string& text : outcomes) EXPECT_TRUE(beginsWithIt(text)) << text;
  for (const char* text : {texts::READY, texts::WAITING, texts::CONNECTED, texts::OPEN_FAILED}) {
    EXPECT_FALSE(beginsWithIt(text)) << text;
  }
}

}  // namespace
}  // namespace quorvel
