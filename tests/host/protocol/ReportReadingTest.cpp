// The reading of a report as values, before any words are put to it: each pressure class at
// both sides of its limits, the rhythm from the arrhythmia flag, and which error a code names.
#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/ReportReading.h"

namespace quorvel {
namespace {

TEST(VerdictOf, ClassAtBothSidesOfEachLimitAndRhythmFromTheFlag) {
  using P = PressureClass;
  struct Case {
    uint16_t systolic;
    uint16_t diastolic;
    PressureClass pressure;
  };
  const Case cases[] = {
      {89, 80, P::Low},     {90, 80, P::Normal},          {120, 59, P::Low},   {120, 60, P::Normal},
      {136, 86, P::Normal}, {137, 86, P::BorderlineHigh}, {136, 87, P::BorderlineHigh},
      {143, 93, P::BorderlineHigh}, {144, 93, P::High},   {143, 94, P::High},  {89, 200, P::Low},
  };
  const struct {
    uint16_t arrhythmia;
    HeartRhythm rhythm;
  } rhythms[] = {{0, HeartRhythm::Regular}, {1, HeartRhythm::Irregular}, {2, HeartRhythm::Irregular}};
  for (const Case& c : cases) {
    for (const auto& r : rhythms) {
      const Verdict verdict = VerdictOf(c.systolic, c.diastolic, r.arrhythmia);
      EXPECT_EQ(verdict.pressure, c.pressure) << c.systolic << "/" << c.diastolic;
      EXPECT_EQ(verdict.rhythm, r.rhythm) << "arrhythmia " << r.arrhythmia;
      EXPECT_TRUE(verdict == (Verdict{c.pressure, r.rhythm}));
    }
  }
}

TEST(ModuleErrorOf, CodesZeroToFourInOrderAndEveryOtherUnknown) {
  const struct {
    uint16_t code;
    ModuleError error;
  } cases[] = {{0, ModuleError::NoPulse},       {1, ModuleError::CuffLoose},    {2, ModuleError::BadResult},
               {3, ModuleError::Overpressure},  {4, ModuleError::Interference}, {5, ModuleError::Unknown},
               {255, ModuleError::Unknown},     {65535, ModuleError::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(ModuleErrorOf(c.code), c.error) << "code " << c.code;
}

}  // namespace
}  // namespace quorvel
