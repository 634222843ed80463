/*
 * Turns a result's values or a module error code into one of the fixed status texts. Each pressure
 * is graded against its own limits, the higher grade picks the table row and the rhythm picks the
 * column; error codes index a table of their own. Nothing is kept between calls.
 */
#include "protocol/ReportTexts.h"

#include "res/texts.h"

namespace quorvel {

namespace {

// The values are the row numbers of VERDICTS and also rise with severity, which the comparison in
// Classify relies on.
enum PressureClass { LOW = 0, NORMAL = 1, BORDERLINE = 2, HIGH = 3 };

// [class][arrhythmia]
constexpr const char* VERDICTS[4][2] = {
    {texts::VERDICT_LOW_REGULAR, texts::VERDICT_LOW_IRREGULAR},
    {texts::VERDICT_NORMAL_REGULAR, texts::VERDICT_NORMAL_IRREGULAR},
    {texts::VERDICT_BORDERLINE_REGULAR, texts::VERDICT_BORDERLINE_IRREGULAR},
    {texts::VERDICT_HIGH_REGULAR, texts::VERDICT_HIGH_IRREGULAR},
};

// By the module's error code.
constexpr const char* ERRORS[] = {
    texts::ERROR_NO_PULSE, texts::ERROR_CUFF_LOOSE, texts::ERROR_BAD_RESULT, texts::ERROR_OVERPRESSURE,
    texts::ERROR_INTERFERENCE,
};
constexpr const char* UNKNOWN_ERROR = texts::ERROR_UNKNOWN;

PressureClass SystolicClass(uint16_t systolic) {
  // Limits are inclusive: 136 is still NORMAL, 137 to 143 BORDERLINE, 144 HIGH.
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
  // Tested before the grading, so one low value is enough: 150 over 55 gives LOW, although 150
  // alone would grade HIGH.
  if (diastolic < 60 || systolic < 90) return LOW;
  const PressureClass bySystolic = SystolicClass(systolic);
  const PressureClass byDiastolic = DiastolicClass(diastolic);
  // A raised systolic counts as much as a raised diastolic: the higher class decides, so
  // raising either value never lowers the verdict.
  return bySystolic > byDiastolic ? bySystolic : byDiastolic;
}

}  // namespace

const char* VerdictText(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia) {
  // Folding every nonzero arrhythmia to 1 keeps the column inside the table.
  return VERDICTS[Classify(systolic, diastolic)][arrhythmia ? 1 : 0];
}

const char* ErrorText(uint16_t code) {
  constexpr uint16_t KNOWN = sizeof(ERRORS) / sizeof(ERRORS[0]);
  return code < KNOWN ? ERRORS[code] : UNKNOWN_ERROR;
}

}  // namespace quorvel
