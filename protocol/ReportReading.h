// What a finished measurement and a module's error mean, as values: the verdict the report pane
// gives a result, and which of the module's errors a code names. The words for them live with
// the program's other texts (res/ReportTexts.h); judging a reading needs none of them, so the
// protocol core stays free of the operator's language.
#pragma once

#include <cstdint>

namespace quorvel {

// Ordered: a higher class is a worse reading, so two classes compare as the readings do.
enum class PressureClass : uint8_t { Low, Normal, BorderlineHigh, High };

enum class HeartRhythm : uint8_t { Regular, Irregular };

// The verdict for a finished measurement: its pressure class and the heart's rhythm.
struct Verdict {
  PressureClass pressure = PressureClass::Normal;
  HeartRhythm rhythm = HeartRhythm::Regular;
};

constexpr bool operator==(Verdict a, Verdict b) { return a.pressure == b.pressure && a.rhythm == b.rhythm; }
constexpr bool operator!=(Verdict a, Verdict b) { return !(a == b); }

// The module's errors, in the order of its codes 0 to 4; Unknown stands for every other code.
enum class ModuleError : uint8_t { NoPulse, CuffLoose, BadResult, Overpressure, Interference, Unknown };

// The verdict for a result report's values (arrhythmia: nonzero when the rhythm was irregular).
Verdict VerdictOf(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia);

// The error an error report's code names.
ModuleError ModuleErrorOf(uint16_t code);

}  // namespace quorvel
