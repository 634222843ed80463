// Finding and reading the dialog of another process: what a check that starts the program as a
// user does (from a shortcut, or a test starting quorvel.exe) needs to see it came up right.
#pragma once

#include <windows.h>

#include <string>

namespace quorvel::winsupport {

// A window's text, read wide: the dialog's texts are Unicode whatever the system's code page.
inline std::wstring WindowText(HWND wnd) {
  wchar_t text[256] = {};
  GetWindowTextW(wnd, text, static_cast<int>(sizeof text / sizeof text[0]));
  return text;
}

struct DialogSearch {
  DWORD processId;
  HWND found;
};

// For EnumWindows (a callback of the system's calling convention, which a lambda is not on
// 32-bit Windows): stops at the first visible dialog of the process searched for.
inline BOOL CALLBACK TakeDialogOfProcess(HWND wnd, LPARAM param) {
  auto* search = reinterpret_cast<DialogSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(wnd, &owner);
  wchar_t className[32] = {};
  GetClassNameW(wnd, className, 32);
  if (owner != search->processId || std::wstring(className) != L"#32770" || !IsWindowVisible(wnd)) return TRUE;
  search->found = wnd;
  return FALSE;
}

// The first visible dialog of process `processId`; null when it has none (yet).
inline HWND VisibleDialogOf(DWORD processId) {
  DialogSearch search{processId, nullptr};
  EnumWindows(TakeDialogOfProcess, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits up to `timeoutMs` for the started process to show its dialog; null when it ends first
// or the time runs out.
inline HWND WaitForDialogOf(const PROCESS_INFORMATION& process, DWORD timeoutMs) {
  constexpr DWORD kPollMs = 50;
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    if (HWND found = VisibleDialogOf(process.dwProcessId)) return found;
    if (WaitForSingleObject(process.hProcess, kPollMs) != WAIT_TIMEOUT) return nullptr;
  } while (GetTickCount64() < end);
  return nullptr;
}

}  // namespace quorvel::winsupport
