#include "serial/LineProbe.h"

// Asks the driver for the device's status and settings, the cheapest calls that reach it: the
// first of them that fails, or none while the device is there.
std::optional<CLineProbe::Failure> CLineProbe::Once() const {
  framework::CLock lock(m_lock);
  DWORD errors = 0;
  COMSTAT status = {};
  const DWORD statusCode =
      AttemptPortOp(PortOp::ProbeStatus, {m_hDevice}, [&] { return ClearCommError(m_hDevice, &errors, &status); });
  if (statusCode != ERROR_SUCCESS) return Failure{PortOp::ProbeStatus, {"ClearCommError()", statusCode}};
  DCB settings = {};
  settings.DCBlength = sizeof settings;
  const DWORD settingsCode = AttemptPortOp(PortOp::ProbeSettings, {m_hDevice, nullptr, nullptr, &settings},
                                           [&] { return GetCommState(m_hDevice, &settings); });
  if (settingsCode != ERROR_SUCCESS) return Failure{PortOp::ProbeSettings, {"GetCommState()", settingsCode}};
  return std::nullopt;
}

// A device can miss one answer (a driver busy resetting, a hub's hiccup) and still be there:
// only a second failure after a short pause says it is gone.
std::optional<CLineProbe::Failure> CLineProbe::Twice() const {
  const std::optional<Failure> first = Once();
  if (!first || !Again(*first)) return std::nullopt;
  return first;
}

// The second probe after a failed one; a stop request cuts the pause short, and the device
// then counts by its first answer.
std::optional<CLineProbe::Failure> CLineProbe::Again(const Failure& first) const {
  if (WaitForSingleObject(m_hStopEvent, RETRY_MS) == WAIT_OBJECT_0) return first;
  return Once();
}
