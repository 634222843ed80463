/*
 * Decodes a one-way byte stream and words its reports, counts and rejections. DecodeCapture pushes
 * the bytes through one assembler and prints each report as soon as its last byte arrives.
 * ReportLine also serves the two-way recording decoder, so both print reports in the same form.
 */
#include "ReportLines.h"

#include <utility>

#include "res/ReportTexts.h"

namespace quorvel::decode {

namespace {

std::string Line(const PressureReport& p) { return "pressure " + std::to_string(p.pressure); }

std::string Line(const ResultReport& r) {
  return "result " + std::to_string(r.systolic) + ' ' + std::to_string(r.diastolic) + ' ' +
         std::to_string(r.arrhythmia) + ' ' + std::to_string(r.pulse) + ' ' +
         VerdictText(r.systolic, r.diastolic, r.arrhythmia);
}

std::string Line(const ErrorReport& e) { return "error " + std::to_string(e.code) + ' ' + ErrorText(e.code); }

}  // namespace

// The visitor picks the Line overload by the report's type; a new kind of report without an
// overload fails to compile.
std::string ReportLine(const Report& report) {
  return std::visit([](const auto& r) { return Line(r); }, report);
}

DecodeSummary DecodeCapture(const std::vector<uint8_t>& bytes, std::ostream& out) {
  CFrameAssembler assembler;
  DecodeSummary summary;
  for (uint8_t b : bytes) {
    // Counts every byte read, including those that end up in no report.
    ++summary.bytes;
    if (const auto report = assembler.PushByte(b)) {
      ++summary.reports;
      out << ReportLine(*report) << '\n';
    }
  }
  summary.rejects = assembler.Rejects();
  return summary;
}

std::string SummaryLine(const DecodeSummary& summary) {
  return std::to_string(summary.bytes) + " bytes, " + std::to_string(summary.reports) + " reports";
}

std::string StatsLines(const RejectCounts& counts, const std::string& tag) {
  // The order of this table is the order of the printed lines. Zero counts are printed too, so the
  // output has six lines for any stream.
  const std::pair<const char*, uint64_t> causes[] = {
      {"skipped", counts.skipped},           {"bad-sync2", counts.badSync2},
      {"bad-length", counts.badLength},       {"bad-checksum", counts.badChecksum},
      {"unknown-kind", counts.unknownKind},   {"short-for-kind", counts.shortForKind},
  };
  std::string lines;
  for (const auto& [cause, count] : causes) lines += tag + ' ' + cause + ' ' + std::to_string(count) + '\n';
  return lines;
}

}  // namespace quorvel::decode
