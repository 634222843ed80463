#include "protocol/ReportTexts.h"

namespace quorvel {

namespace {

enum PressureClass { LOW = 0, NORMAL = 1, BORDERLINE = 2, HIGH = 3 };

// [class][arrhythmia]
constexpr const char* VERDICTS[4][2] = {
    {"報告： 低血壓，心率正常!", "報告： 低血壓，心率不齊!"},
    {"報告： 血壓正常，心率正常!", "報告： 血壓正常，心率不齊!"},
    {"報告： 臨界高血壓，心率正常!", "報告： 臨界高血壓，心率不齊!"},
    {"報告： 高血壓，心率正常!", "報告： 高血壓，心率不齊!"},
};

constexpr const char* ERRORS[] = {
    "報告: 測量不到有效的脈搏!",
    "報告: 氣袋沒有綁好!",
    "報告: 測量結果數值有誤!",
    "報告: 進入超壓保護!",
    "報告: 幹預過多!",
};
constexpr const char* UNKNOWN_ERROR = "報告: 未知錯誤!";

PressureClass SystolicClass(uint16_t systolic) {
  if (systolic <= 136) return NORMAL;
  if (systolic <= 143) return BORDERLINE;
  return HIGH;
}

PressureClass DiastolicClass(uint16_t diastolic) {
  if (diastolic <= 86) return NORMAL;
  if (diastolic <= 93) return BORDERLINE;
  return HIGH;
}

PressureClass Classify(uint16_t systolic, uint16_t diastolic) {
  if (diastolic < 60 || systolic < 90) return LOW;
  const PressureClass bySystolic = SystolicClass(systolic);
  const PressureClass byDiastolic = DiastolicClass(diastolic);
  // A raised systolic counts as much as a raised diastolic: the higher class decides, so
  // raising either value never lowers the verdict.
  return bySystolic > byDiastolic ? bySystolic : byDiastolic;
}

}  // namespace

const char* VerdictText(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia) {
  return VERDICTS[Classify(systolic, diastolic)][arrhythmia ? 1 : 0];
}

const char* ErrorText(uint16_t code) {
  constexpr uint16_t KNOWN = sizeof(ERRORS) / sizeof(ERRORS[0]);
  return code < KNOWN ? ERRORS[code] : UNKNOWN_ERROR;
}

}  // namespace quorvel
