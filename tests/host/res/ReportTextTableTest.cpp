// The report texts' table, value by value: every verdict and every error gets the words the
// report pane has always shown (UTF-8, as the host build keeps them).
#include <gtest/gtest.h>

#include "res/ReportTexts.h"

namespace quorvel {
namespace {

TEST(ReportTextTable, EveryVerdict) {
  using P = PressureClass;
  using R = HeartRhythm;
  const struct {
    Verdict verdict;
    const char* text;
  } cases[] = {
      {{P::Low, R::Regular}, "報告： 低血壓，心率正常!"},
      {{P::Low, R::Irregular}, "報告： 低血壓，心率不齊!"},
      {{P::Normal, R::Regular}, "報告： 血壓正常，心率正常!"},
      {{P::Normal, R::Irregular}, "報告： 血壓正常，心率不齊!"},
      {{P::BorderlineHigh, R::Regular}, "報告： 臨界高血壓，心率正常!"},
      {{P::BorderlineHigh, R::Irregular}, "報告： 臨界高血壓，心率不齊!"},
      {{P::High, R::Regular}, "報告： 高血壓，心率正常!"},
      {{P::High, R::Irregular}, "報告： 高血壓，心率不齊!"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(VerdictText(c.verdict), c.text) << static_cast<int>(c.verdict.pressure) << " "
                                                 << static_cast<int>(c.verdict.rhythm);
  }
}

TEST(ReportTextTable, EveryError) {
  const struct {
    ModuleError error;
    const char* text;
  } cases[] = {
      {ModuleError::NoPulse, "報告: 測量不到有效的脈搏!"},
      {ModuleError::CuffLoose, "報告: 氣袋沒有綁好!"},
      {ModuleError::BadResult, "報告: 測量結果數值有誤!"},
      {ModuleError::Overpressure, "報告: 進入超壓保護!"},
      {ModuleError::Interference, "報告: 幹預過多!"},
      {ModuleError::Unknown, "報告: 未知錯誤!"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ErrorText(c.error), c.text) << static_cast<int>(c.error);
}

}  // namespace
}  // namespace quorvel
