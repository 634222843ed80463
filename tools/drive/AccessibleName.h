// A window's name as a screen reader asks for it: the accessible name of the window's client
// object, through the system's accessibility interface (oleacc). Works across processes; the
// calling thread needs COM.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quorvel::drive {

// Empty when the object has no name; nullopt when the system gives no object or the call fails.
std::optional<std::wstring> AccessibleName(HWND wnd);

}  // namespace quorvel::drive
