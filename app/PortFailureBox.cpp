#include "app/PortFailureBox.h"

#include <variant>

#include "framework/FailureBox.h"
#include "framework/Text.h"
#include "res/texts.h"

namespace {

std::wstring FailureText(const char* operation, const wchar_t* description, UINT port) {
  return framework::FailureText(framework::WideText(operation), description, L"Port: " + std::to_wstring(port));
}

std::wstring SystemErrorText(DWORD error, DWORD language) {
  wchar_t* systemText = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      FormatMessageW(flags, nullptr, error, language, reinterpret_cast<wchar_t*>(&systemText), 0, nullptr);
  std::wstring text = length != 0 && systemText ? std::wstring(systemText, length) : std::wstring();
  if (systemText) LocalFree(systemText);
  return text;
}

// The system's text for `error` in the user's language; where it has none there, in whichever
// language it has one (language 0: neutral, the thread's, the user's, the system's, US English);
// where it has none at all (a driver's own code), the code itself, so that the operator always
// has something to report.
std::wstring ErrorDescription(DWORD error) {
  std::wstring text = SystemErrorText(error, LANG_USER_DEFAULT);
  if (text.empty()) text = SystemErrorText(error, 0);
  if (text.empty()) text = framework::WideFormat(quorvel::texts::SYSTEM_ERROR_NO_TEXT_FORMAT, error, error);
  return text;
}

// The error part of a report's text: the system's text for a code, a fault's own description.
struct CauseText {
  std::wstring operator()(DWORD code) const { return ErrorDescription(code); }
  std::wstring operator()(const std::string& fault) const { return framework::WideText(fault); }
};

}  // namespace

std::wstring PortFailureText(const char* operation, DWORD error, UINT port) {
  return FailureText(operation, ErrorDescription(error).c_str(), port);
}

std::wstring PortFailureText(const PortFailureReport& report) {
  return FailureText(report.operation, std::visit(CauseText{}, report.cause).c_str(), report.port);
}

void ShowPortFailureBox(const PortFailureReport& report) { framework::FailureBox(PortFailureText(report).c_str()); }
