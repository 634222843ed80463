#include "framework/FailureBox.h"

#include <atomic>

#include "framework/Text.h"

namespace framework {

namespace {

void ShowErrorBox(const wchar_t* text, const wchar_t* caption) { MessageBoxW(nullptr, text, caption, MB_ICONERROR); }

std::atomic<FailureBoxSink> g_failureBox{&ShowErrorBox};

}  // namespace

void FailureBox(const wchar_t* text) { g_failureBox.load()(text, FAILURE_CAPTION); }

FailureBoxSink SetFailureBoxSink(FailureBoxSink sink) { return g_failureBox.exchange(sink ? sink : &ShowErrorBox); }

std::wstring FailureText(const std::wstring& what, const std::wstring& error, const std::wstring& where) {
  return L"WARNING:  " + what + L" Failed with the following error: \n" + error + L"\n" + where + L"\n";
}

// Called from the failure barrier, where nothing may throw: should there be no memory left to
// build the text, the debugger's output shows what failed, and no box does.
void ReportProgramFault(const char* what, const char* error) {
  try {
    const std::wstring text = FailureText(WideText(what), WideText(error), L"The program ends.");
    OutputDebugStringA(NarrowText(text).c_str());
    FailureBox(text.c_str());
  } catch (...) {
    OutputDebugStringA(what);
    OutputDebugStringA(error);
  }
}

}  // namespace framework
