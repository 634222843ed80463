// Equality and printing for decoded reports, so tests can compare whole reports and
// GoogleTest shows readable values when they differ.
#pragma once

#include <ostream>

#include "protocol/FrameAssembler.h"

namespace quorvel {

inline bool operator==(const PressureReport& a, const PressureReport& b) {
  return a.pressure == b.pressure;
}
inline bool operator==(const ResultReport& a, const ResultReport& b) {
  return a.systolic == b.systolic && a.diastolic == b.diastolic && a.arrhythmia == b.arrhythmia &&
         a.pulse == b.pulse;
}
inline bool operator==(const ErrorReport& a, const ErrorReport& b) { return a.code == b.code; }

inline void PrintTo(const PressureReport& p, std::ostream* os) { *os << "pressure " << p.pressure; }
inline void PrintTo(const ResultReport& r, std::ostream* os) {
  *os << "result " << r.systolic << '/' << r.diastolic << " arrhythmia " << r.arrhythmia << " pulse " << r.pulse;
}
inline void PrintTo(const ErrorReport& e, std::ostream* os) { *os << "error " << e.code; }

}  // namespace quorvel
