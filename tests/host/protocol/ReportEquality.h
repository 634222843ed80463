// Equality and printing for decoded reports and rejection counts, so tests can compare whole
// values and GoogleTest shows readable ones when they differ.
#pragma once

#include <ostream>

#include "protocol/FrameAssembler.h"

namespace quorvel {

// These operators have to stay in the namespace of the types they compare: EXPECT_EQ finds them
// through its arguments, not through the scope of the test.
inline bool operator==(const PressureReport& a, const PressureReport& b) {
  return a.pressure == b.pressure;
}
inline bool operator==(const ResultReport& a, const ResultReport& b) {
  return a.systolic == b.systolic && a.diastolic == b.diastolic && a.arrhythmia == b.arrhythmia &&
         a.pulse == b.pulse;
}
inline bool operator==(const ErrorReport& a, const ErrorReport& b) { return a.code == b.code; }

// A counter left out of this comparison would let two different counts pass as equal, so a new one
// must be added here and in the matching PrintTo.
inline bool operator==(const RejectCounts& a, const RejectCounts& b) {
  return a.skipped == b.skipped && a.badSync2 == b.badSync2 && a.badLength == b.badLength &&
         a.badChecksum == b.badChecksum && a.unknownKind == b.unknownKind && a.shortForKind == b.shortForKind;
}

// GoogleTest looks up PrintTo by the argument's namespace and would otherwise print the raw bytes
// of the value. Inline lets several test sources include this header and still link.
inline void PrintTo(const PressureReport& p, std::ostream* os) { *os << "pressure " << p.pressure; }
inline void PrintTo(const ResultReport& r, std::ostream* os) {
  *os << "result " << r.systolic << '/' << r.diastolic << " arrhythmia " << r.arrhythmia << " pulse " << r.pulse;
}
inline void PrintTo(const ErrorReport& e, std::ostream* os) { *os << "error " << e.code; }
inline void PrintTo(const RejectCounts& c, std::ostream* os) {
  *os << "skipped " << c.skipped << ", bad sync2 " << c.badSync2 << ", bad length " << c.badLength
      << ", bad checksum " << c.badChecksum << ", unknown kind " << c.unknownKind << ", short for kind "
      << c.shortForKind;
}

}  // namespace quorvel
