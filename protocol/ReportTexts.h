// Status texts for results and errors, shown in the report pane.
// Narrow strings: UTF-8 in the host build, code page 936 in the Windows build (one source).
#pragma once

#include <cstdint>

namespace quorvel {

// Verdict for a finished measurement.
const char* VerdictText(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia);

// Text for a module error code; codes above 4 are unknown errors.
const char* ErrorText(uint16_t code);

}  // namespace quorvel
