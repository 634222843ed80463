// Status texts for results and errors, shown in the report pane: which of the texts in
// res/texts.h a result or an error code gets.
#pragma once

#include <cstdint>

namespace quorvel {

// Verdict for a finished measurement.
const char* VerdictText(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia);

// Text for a module error code; codes above 4 are unknown errors.
const char* ErrorText(uint16_t code);

}  // namespace quorvel
