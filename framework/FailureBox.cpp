#include "framework/FailureBox.h"

#include <atomic>

namespace framework {

namespace {

void ShowErrorBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

std::atomic<FailureBoxSink> g_failureBox{&ShowErrorBox};

}  // namespace

void FailureBox(const char* text) { g_failureBox.load()(text, FAILURE_CAPTION); }

FailureBoxSink SetFailureBoxSink(FailureBoxSink sink) { return g_failureBox.exchange(sink ? sink : &ShowErrorBox); }

void ReportProgramFault(const char* text) {
  OutputDebugStringA(text);
  FailureBox(text);
}

}  // namespace framework
