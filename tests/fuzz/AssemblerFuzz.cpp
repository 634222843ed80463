// libFuzzer target for the frame assembler. Every input byte goes through one assembler while
// a plain reference reading of the same bytes says which frame each byte belongs to; every
// report must be exactly what the reference decodes from that frame, no report may appear
// where the reference has none, and the assembler never holds more than a frame's worth.
// The whole input is also handed to DecodeFrame as one frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

#include "protocol/FrameAssembler.h"
#include "protocol/ReportTexts.h"

namespace {

using quorvel::CFrameAssembler;
using quorvel::ErrorReport;
using quorvel::PressureReport;
using quorvel::Report;
using quorvel::ResultReport;

constexpr std::size_t MAX_HELD = 9;  // a 10-byte frame is complete on its last byte

[[noreturn]] void Fail(const char* what, std::size_t offset) {
  std::fprintf(stderr, "assembler fuzz: %s at input offset %zu\n", what, offset);
  std::abort();
}

// What the reference expects from a complete frame f[0..n): the report, if any.
std::optional<Report> ReferenceDecode(const uint8_t* f, std::size_t n) {
  unsigned sum = f[2];
  for (std::size_t i = 4; i < n; ++i) sum += f[i];
  if (sum % 256 != f[3]) return std::nullopt;
  const unsigned length = f[2];
  switch (f[4]) {
    case 0x54:
      if (length < 5) return std::nullopt;
      return PressureReport{static_cast<uint16_t>((f[5] % 16) * 256 + f[6])};
    case 0x55: {
      if (length < 8) return std::nullopt;
      ResultReport r;
      r.arrhythmia = static_cast<uint16_t>(f[5] / 128);
      r.systolic = static_cast<uint16_t>((f[5] % 128) * 256 + f[6]);
      r.diastolic = static_cast<uint16_t>(f[7] * 256 + f[8]);
      r.pulse = f[9];
      return r;
    }
    case 0x56:
      if (length < 4) return std::nullopt;
      return ErrorReport{f[5]};
    default:
      return std::nullopt;
  }
}

bool SameReport(const Report& a, const Report& b) {
  if (a.index() != b.index()) return false;
  if (const auto* p = std::get_if<PressureReport>(&a)) return p->pressure == std::get<PressureReport>(b).pressure;
  if (const auto* e = std::get_if<ErrorReport>(&a)) return e->code == std::get<ErrorReport>(b).code;
  const auto& r = std::get<ResultReport>(a);
  const auto& s = std::get<ResultReport>(b);
  return r.systolic == s.systolic && r.diastolic == s.diastolic && r.arrhythmia == s.arrhythmia &&
         r.pulse == s.pulse;
}

// Value ranges the line format allows, and a text for every result and error.
void CheckRanges(const Report& report, std::size_t offset) {
  if (const auto* p = std::get_if<PressureReport>(&report)) {
    if (p->pressure > 4095) Fail("pressure above 12 bits", offset);
  } else if (const auto* r = std::get_if<ResultReport>(&report)) {
    if (r->arrhythmia > 1) Fail("arrhythmia not 0 or 1", offset);
    if (r->systolic > 0x7FFF) Fail("systolic above 15 bits", offset);
    if (r->pulse > 255) Fail("pulse above one byte", offset);
    const char* verdict = quorvel::VerdictText(r->systolic, r->diastolic, r->arrhythmia);
    if (verdict == nullptr || std::strncmp(verdict, "報告", std::strlen("報告")) != 0) Fail("bad verdict text", offset);
  } else {
    const auto& e = std::get<ErrorReport>(report);
    if (e.code > 255) Fail("error code above one byte", offset);
    const char* text = quorvel::ErrorText(e.code);
    if (text == nullptr || std::strncmp(text, "報告", std::strlen("報告")) != 0) Fail("bad error text", offset);
  }
}

// The same stream read by position: where the current frame started and how long it must be.
class CReference {
 public:
  explicit CReference(const uint8_t* input) : m_input(input) {}

  // Takes input[i]; returns the report the frame ending here decodes to, if any.
  std::optional<Report> Take(std::size_t i) {
    const uint8_t b = m_input[i];
    switch (m_phase) {
      case Phase::Hunting:
        if (b == 0xFF) Begin(i);
        return std::nullopt;
      case Phase::Sync2:
        if (b == 0xCD) m_phase = Phase::Length;
        else if (b == 0xFF) Begin(i);
        else m_phase = Phase::Hunting;
        return std::nullopt;
      case Phase::Length:
        if (b >= 3 && b <= 8) {
          m_size = b + 2u;
          m_phase = Phase::Body;
        } else {
          m_phase = Phase::Hunting;
        }
        return std::nullopt;
      case Phase::Body:
        if (i - m_start + 1 < m_size) return std::nullopt;
        m_phase = Phase::Hunting;
        return ReferenceDecode(m_input + m_start, m_size);
    }
    return std::nullopt;
  }

  // Bytes of the current frame held after input[i].
  std::size_t Held(std::size_t i) const { return m_phase == Phase::Hunting ? 0 : i - m_start + 1; }

 private:
  enum class Phase { Hunting, Sync2, Length, Body };

  void Begin(std::size_t i) {
    m_start = i;
    m_phase = Phase::Sync2;
  }

  const uint8_t* m_input;
  Phase m_phase = Phase::Hunting;
  std::size_t m_start = 0;
  std::size_t m_size = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CFrameAssembler assembler;
  CReference reference(data);
  for (std::size_t i = 0; i < size; ++i) {
    const std::optional<Report> got = assembler.PushByte(data[i]);
    const std::optional<Report> expected = reference.Take(i);
    if (assembler.BytesHeld() > MAX_HELD) Fail("more than a frame held", i);
    if (assembler.BytesHeld() != reference.Held(i)) Fail("held bytes disagree with the reference", i);
    if (got.has_value() != expected.has_value()) Fail(got ? "report where the reference has none" : "report missing", i);
    if (!got) continue;
    if (!SameReport(*got, *expected)) Fail("report differs from the reference decode", i);
    CheckRanges(*got, i);
  }
  // The whole input taken as one frame: any size is safe, a valid frame decodes as the reference.
  const std::optional<Report> whole = quorvel::DecodeFrame(data, size);
  if (quorvel::FrameIsValid(data, size)) {
    const std::optional<Report> expected = ReferenceDecode(data, size);
    if (whole.has_value() != expected.has_value() || (whole && !SameReport(*whole, *expected))) {
      Fail("DecodeFrame differs from the reference decode", 0);
    }
  }
  return 0;
}
