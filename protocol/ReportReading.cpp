#include "protocol/ReportReading.h"

namespace quorvel {

namespace {

PressureClass SystolicClass(uint16_t systolic) {
  if (systolic <= 136) return PressureClass::Normal;
  if (systolic <= 143) return PressureClass::BorderlineHigh;
  return PressureClass::High;
}

PressureClass DiastolicClass(uint16_t diastolic) {
  if (diastolic <= 86) return PressureClass::Normal;
  if (diastolic <= 93) return PressureClass::BorderlineHigh;
  return PressureClass::High;
}

PressureClass Classify(uint16_t systolic, uint16_t diastolic) {
  if (diastolic < 60 || systolic < 90) return PressureClass::Low;
  const PressureClass bySystolic = SystolicClass(systolic);
  const PressureClass byDiastolic = DiastolicClass(diastolic);
  // A raised systolic counts as much as a raised diastolic: the higher class decides, so
  // raising either value never lowers the verdict.
  return bySystolic > byDiastolic ? bySystolic : byDiastolic;
}

}  // namespace

Verdict VerdictOf(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia) {
  return {Classify(systolic, diastolic), arrhythmia != 0 ? HeartRhythm::Irregular : HeartRhythm::Regular};
}

ModuleError ModuleErrorOf(uint16_t code) {
  constexpr auto KNOWN = static_cast<uint16_t>(ModuleError::Unknown);
  return code < KNOWN ? static_cast<ModuleError>(code) : ModuleError::Unknown;
}

}  // namespace quorvel
