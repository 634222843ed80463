#include "framework/FailureBox.h"

#include <atomic>
#include <cstdio>

#include "framework/Text.h"

namespace framework {

namespace {

constexpr char kProgramFaultTemplate[] = "WARNING:  %s Failed with the following error: \n%s\nThe program ends.\n";

void ShowErrorBox(const wchar_t* text, const wchar_t* caption) { MessageBoxW(nullptr, text, caption, MB_ICONERROR); }

std::atomic<FailureBoxSink> g_failureBox{&ShowErrorBox};

}  // namespace

void FailureBox(const wchar_t* text) { g_failureBox.load()(text, FAILURE_CAPTION); }

FailureBoxSink SetFailureBoxSink(FailureBoxSink sink) { return g_failureBox.exchange(sink ? sink : &ShowErrorBox); }

// Called from the failure barrier, where nothing may throw: the text is built in a fixed
// buffer (a long error is cut short); should there be no memory left to widen it, the
// debugger's output is all that shows it.
void ReportProgramFault(const char* what, const char* error) {
  char text[768];
  std::snprintf(text, sizeof text, kProgramFaultTemplate, what, error);
  OutputDebugStringA(text);
  try {
    FailureBox(WideText(text).c_str());
  } catch (...) {
  }
}

}  // namespace framework
