/*
 * Looks up the words for a verdict or error that has already been classified. The enum values
 * serve directly as table indexes, so the tables must follow the enums' order, and compile-time
 * checks tie their sizes together.
 */
#include "res/ReportTexts.h"

#include <cstddef>
#include <iterator>

#include "res/texts.h"

namespace quorvel {

namespace {

// [pressure class][heart rhythm], in the enums' order.
constexpr const char* VERDICTS[4][2] = {
    {texts::VERDICT_LOW_REGULAR, texts::VERDICT_LOW_IRREGULAR},
    {texts::VERDICT_NORMAL_REGULAR, texts::VERDICT_NORMAL_IRREGULAR},
    {texts::VERDICT_BORDERLINE_REGULAR, texts::VERDICT_BORDERLINE_IRREGULAR},
    {texts::VERDICT_HIGH_REGULAR, texts::VERDICT_HIGH_IRREGULAR},
};
// High is 3, so four rows are required. Only the count is checked: two swapped rows would still
// compile.
static_assert(static_cast<std::size_t>(PressureClass::High) + 1 == std::size(VERDICTS), "a row per pressure class");
static_assert(static_cast<std::size_t>(HeartRhythm::Irregular) + 1 == std::size(VERDICTS[0]), "a column per rhythm");

// In the order of ModuleError.
constexpr const char* ERRORS[] = {
    texts::ERROR_NO_PULSE,     texts::ERROR_CUFF_LOOSE,   texts::ERROR_BAD_RESULT,
    texts::ERROR_OVERPRESSURE, texts::ERROR_INTERFERENCE, texts::ERROR_UNKNOWN,
};
static_assert(static_cast<std::size_t>(ModuleError::Unknown) + 1 == std::size(ERRORS), "a text per error");

}  // namespace

const char* VerdictText(Verdict verdict) {
  return VERDICTS[static_cast<std::size_t>(verdict.pressure)][static_cast<std::size_t>(verdict.rhythm)];
}

// There is no range check here. ModuleErrorOf supplies it for raw codes: code 9 becomes Unknown,
// which is 5 and reads the last entry.
const char* ErrorText(ModuleError error) { return ERRORS[static_cast<std::size_t>(error)]; }

}  // namespace quorvel
