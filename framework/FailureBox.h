// The error box of the program's failures. It has no owner window because the thread that
// meets a failure is often not the UI thread (the dialog shows the port listener's failures
// with it, on the listener's thread), and a box owned by the dialog from another thread would
// tie the two threads' input together. Tests replace how it is shown, so that a failure is
// read, not clicked away. Its texts are wide: a failure text carries the system's own message, in the system's language, which the program's code
// page 936 could not always hold.
#pragma once

#include <windows.h>

#include <string>

namespace framework {

constexpr wchar_t FAILURE_CAPTION[] = L"Application Error";

// Shows one failure text; the program's own is the modal error box.
using FailureBoxSink = void (*)(const wchar_t* text, const wchar_t* caption);

void FailureBox(const wchar_t* text);
// Replaces how failure boxes are shown; null restores the modal error box. Returns the
// previous sink.
FailureBoxSink SetFailureBoxSink(FailureBoxSink sink);

// The text of every failure message, the port's and the program's own:
// "WARNING:  <what> Failed with the following error: \n<error>\n<where>\n", where `where` says
// what the failure concerns ("Port: 3") or what follows it ("The program ends.").
std::wstring FailureText(const std::wstring& what, const std::wstring& error, const std::wstring& where);

// A fault of the program itself (a handler that threw, a control its template lacks): written
// to the debugger's output and shown in the failure box, so a developer sees it at once. The
// text has the form of every failure message, with the program's end where a port's failure
// names its port:
// "WARNING:  <what> Failed with the following error: \n<error>\nThe program ends.\n".
// `what` and `error` are in code page 936.
void ReportProgramFault(const char* what, const char* error);

}  // namespace framework
