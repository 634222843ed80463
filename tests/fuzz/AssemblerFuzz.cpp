// libFuzzer target for the frame assembler. Every input byte goes through one assembler while
// a plain reference reading of the same bytes says which frames they hold; every report must be
// exactly what the reference decodes from that frame, no report may appear where the reference
// has none, no byte may complete two reports, the rejection counts must agree cause by cause,
// and the assembler never holds more than a frame's worth. The frame reader under it is checked
// the same way, frame by frame.
// The whole input is also handed to DecodeFrame as one frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/FrameAssembler.h"
#include "res/ReportTexts.h"
#include "res/texts.h"

namespace {

using quorvel::CFrameAssembler;
using quorvel::CFrameReader;
using quorvel::FrameView;
using quorvel::ErrorReport;
using quorvel::PressureReport;
using quorvel::RejectCounts;
using quorvel::Report;
using quorvel::ResultReport;

constexpr std::size_t MAX_HELD = 9;  // a 10-byte frame is complete on its last byte

[[noreturn]] void Fail(const char* what, std::size_t offset) {
  std::fprintf(stderr, "assembler fuzz: %s at input offset %zu\n", what, offset);
  std::abort();
}

bool ChecksumMatches(const uint8_t* f, std::size_t n) {
  unsigned sum = f[2];
  for (std::size_t i = 4; i < n; ++i) sum += f[i];
  return sum % 256 == f[3];
}

// The length byte each report kind needs; 0 for any other kind.
unsigned NeededLength(uint8_t kind) {
  switch (kind) {
    case 0x54: return 5;
    case 0x55: return 8;
    case 0x56: return 4;
    default: return 0;
  }
}

// What the reference expects from a complete frame f[0..n): the report, if any.
std::optional<Report> ReferenceDecode(const uint8_t* f, std::size_t n) {
  if (!ChecksumMatches(f, n)) return std::nullopt;
  const unsigned length = f[2];
  if (NeededLength(f[4]) == 0 || length < NeededLength(f[4])) return std::nullopt;
  switch (f[4]) {
    case 0x54:
      return PressureReport{static_cast<uint16_t>((f[5] % 16) * 256 + f[6])};
    case 0x55: {
      ResultReport r;
      r.arrhythmia = static_cast<uint16_t>(f[5] / 128);
      r.systolic = static_cast<uint16_t>((f[5] % 128) * 256 + f[6]);
      r.diastolic = static_cast<uint16_t>(f[7] * 256 + f[8]);
      r.pulse = f[9];
      return r;
    }
    default:
      return ErrorReport{f[5]};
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

// A verdict or an error text: it begins with the report word.
bool IsReportText(const char* text) {
  const char* word = quorvel::texts::REPORT_PREFIX;
  return text != nullptr && std::strncmp(text, word, std::strlen(word)) == 0;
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
    if (!IsReportText(verdict)) Fail("bad verdict text", offset);
  } else {
    const auto& e = std::get<ErrorReport>(report);
    if (e.code > 255) Fail("error code above one byte", offset);
    const char* text = quorvel::ErrorText(e.code);
    if (!IsReportText(text)) Fail("bad error text", offset);
  }
}

bool SameCounts(const RejectCounts& a, const RejectCounts& b) {
  return a.skipped == b.skipped && a.badSync2 == b.badSync2 && a.badLength == b.badLength &&
         a.badChecksum == b.badChecksum && a.unknownKind == b.unknownKind && a.shortForKind == b.shortForKind;
}

// The same stream read by position. A frame starts at position p when the bytes from p are
// FF, CD, a length 3..8 and, L + 2 bytes from p, a matching checksum; reading then goes on
// after the frame. Otherwise position p is passed over and reading goes on at p + 1, so every
// byte after a rejected frame's FF is looked at again. A decision waits for the bytes it needs.
class CReference {
 public:
  explicit CReference(const uint8_t* input) : m_input(input) {}

  // input[0..i] have arrived; returns the reports of the frames decided on this arrival.
  std::vector<Report> Take(std::size_t i) {
    std::vector<Report> reports;
    m_frames = 0;
    // Arriving while nothing waits for a decision and not an FF: noise, counted this once.
    if (m_pos == i && m_input[i] != 0xFF) ++m_counts.skipped;
    while (m_pos <= i) {
      const uint8_t* f = m_input + m_pos;
      const std::size_t have = i - m_pos + 1;
      if (f[0] != 0xFF) {
        ++m_pos;
      } else if (have < 2) {
        break;
      } else if (f[1] != 0xCD) {
        Reject(m_counts.badSync2);
      } else if (have < 3) {
        break;
      } else if (f[2] < 3 || f[2] > 8) {
        Reject(m_counts.badLength);
      } else if (have < f[2] + 2u) {
        break;
      } else if (!ChecksumMatches(f, f[2] + 2u)) {
        Reject(m_counts.badChecksum);
      } else {
        if (NeededLength(f[4]) == 0) ++m_counts.unknownKind;
        else if (f[2] < NeededLength(f[4])) ++m_counts.shortForKind;
        if (const auto report = ReferenceDecode(f, f[2] + 2u)) reports.push_back(*report);
        ++m_frames;
        m_frameStart = m_pos;
        m_pos += f[2] + 2u;
        m_frameEnd = m_pos;
      }
    }
    return reports;
  }

  // Bytes waiting for a decision after input[i]: those of the frame begun at the reading position.
  std::size_t Held(std::size_t i) const { return i + 1 - m_pos; }

  const RejectCounts& Counts() const { return m_counts; }

  // Whole frames, of any kind, decided on the last arrival; the last one lies at positions
  // FrameStart() up to (not including) FrameEnd().
  std::size_t Frames() const { return m_frames; }
  std::size_t FrameStart() const { return m_frameStart; }
  std::size_t FrameEnd() const { return m_frameEnd; }

 private:
  void Reject(uint64_t& cause) {
    ++cause;
    ++m_pos;
  }

  const uint8_t* m_input;
  std::size_t m_pos = 0;  // the first position not yet read as part of a decided frame or noise
  std::size_t m_frames = 0;
  std::size_t m_frameStart = 0;
  std::size_t m_frameEnd = 0;
  RejectCounts m_counts;
};

void CheckAssembler(const uint8_t* data, std::size_t size) {
  CFrameAssembler assembler;
  CReference reference(data);
  for (std::size_t i = 0; i < size; ++i) {
    const std::optional<Report> got = assembler.PushByte(data[i]);
    const std::vector<Report> expected = reference.Take(i);
    if (expected.size() > 1) Fail("one byte completes two reports", i);
    if (assembler.BytesHeld() > MAX_HELD) Fail("more than a frame held", i);
    if (assembler.BytesHeld() != reference.Held(i)) Fail("held bytes disagree with the reference", i);
    if (!SameCounts(assembler.Rejects(), reference.Counts())) Fail("rejection counts disagree with the reference", i);
    if (got.has_value() != !expected.empty()) Fail(got ? "report where the reference has none" : "report missing", i);
    if (!got) continue;
    if (!SameReport(*got, expected.front())) Fail("report differs from the reference decode", i);
    CheckRanges(*got, i);
  }
}

// The frame reader under the assembler, as the simulated module uses it: whole frames of any
// kind, where they lie on the line.
void CheckReader(const uint8_t* data, std::size_t size) {
  CFrameReader reader;
  CReference reference(data);
  for (std::size_t i = 0; i < size; ++i) {
    const std::optional<FrameView> got = reader.PushByte(data[i]);
    reference.Take(i);
    if (reference.Frames() > 1) Fail("one byte completes two frames", i);
    if (got.has_value() != (reference.Frames() == 1)) Fail(got ? "frame where the reference has none" : "frame missing", i);
    if (!got) continue;
    const std::size_t start = reference.FrameStart();
    if (got->size != reference.FrameEnd() - start || std::memcmp(got->bytes, data + start, got->size) != 0) {
      Fail("frame bytes differ from the reference", i);
    }
    if (got->bytesAfter != i + 1 - reference.FrameEnd()) Fail("bytes after the frame differ from the reference", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CheckAssembler(data, size);
  CheckReader(data, size);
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
