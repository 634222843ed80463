// The report pane's words for a reading (protocol/ReportReading.h): one table, read by the
// dialog and by the decoder alike, so that what the decoder prints is, byte for byte, what the
// operator is shown.
#pragma once

#include <cstdint>

#include "protocol/ReportReading.h"

namespace quorvel {

const char* VerdictText(Verdict verdict);
const char* ErrorText(ModuleError error);

// The words straight from a report's values, as the dialog and the decoder show them.
inline const char* VerdictText(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia) {
  return VerdictText(VerdictOf(systolic, diastolic, arrhythmia));
}
inline const char* ErrorText(uint16_t code) { return ErrorText(ModuleErrorOf(code)); }

}  // namespace quorvel
