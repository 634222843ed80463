#include "framework/FailureBox.h"

#include <atomic>
#include <cstdio>

namespace framework {

namespace {

constexpr char kProgramFaultTemplate[] = "WARNING:  %s Failed with the following error: \n%s\nThe program ends.\n";

void ShowErrorBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

std::atomic<FailureBoxSink> g_failureBox{&ShowErrorBox};

}  // namespace

void FailureBox(const char* text) { g_failureBox.load()(text, FAILURE_CAPTION); }

FailureBoxSink SetFailureBoxSink(FailureBoxSink sink) { return g_failureBox.exchange(sink ? sink : &ShowErrorBox); }

// Called from the failure barrier, where nothing may throw: the text is built in a fixed
// buffer (a long error is cut short).
void ReportProgramFault(const char* what, const char* error) {
  char text[768];
  std::snprintf(text, sizeof text, kProgramFaultTemplate, what, error);
  OutputDebugStringA(text);
  FailureBox(text);
}

}  // namespace framework
