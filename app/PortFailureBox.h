// How the operator is told of a port's failure: the dialog hands ShowPortFailureBox to its port
// as the port's failure sink (serial/PortFailure.h), and shows its own refused sends with it.
// The box comes up on the thread that met the failure and holds that thread alone until the
// operator dismisses it: a failure of the listener stops the listener, not the dialog.
#pragma once

#include <windows.h>

#include <string>

#include "serial/PortFailure.h"

// "WARNING:  <operation> Failed with the following error: \n<system text>\nPort: <port>\n",
// wide: the system's text is asked for in wide characters, in the system's language, which
// the program's code page 936 could not always hold.
std::wstring PortFailureText(const char* operation, DWORD error, UINT port);
// The same template for any report: a fault of the listener itself has its description (code
// page 936) where a failed call has the system's text.
std::wstring PortFailureText(const PortFailureReport& report);
// Shows the report's text in the failure box (framework/FailureBox.h), and returns once the
// operator has dismissed it.
void ShowPortFailureBox(const PortFailureReport& report);
