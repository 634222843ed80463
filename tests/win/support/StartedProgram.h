// A program of ours started in a process of its own, as a user starts it, and its dialog as it
// comes up (ProcessDialog.h). Header only: the installation check, which links nothing of the
// tests' support, uses it too.
#pragma once

#include <windows.h>

#include <string>

#include "ProcessDialog.h"

namespace quorvel::winsupport {

// The started program; ended (terminated, if it still runs) when this goes, so that no test
// leaves a program behind.
class CStartedProgram {
 public:
  // How long the end waits for a terminated program to be gone.
  static constexpr DWORD kEndTimeoutMs = 15000;

  // `path`: the program's Windows path. `folder`: its working folder (a shortcut's "start in");
  // empty: this process's.
  explicit CStartedProgram(const std::wstring& path, const std::wstring& folder = L"") {
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &m_info)) {
      CloseHandle(m_info.hThread);
      m_info.hThread = nullptr;
    } else {
      m_nStartError = GetLastError();
    }
  }
  ~CStartedProgram() {
    if (!m_info.hProcess) return;
    if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, kEndTimeoutMs);
    CloseHandle(m_info.hProcess);
  }
  CStartedProgram(const CStartedProgram&) = delete;
  CStartedProgram& operator=(const CStartedProgram&) = delete;

  bool Started() const { return m_info.hProcess != nullptr; }
  // GetLastError of the failed start; 0 after a start that succeeded.
  DWORD StartError() const { return m_nStartError; }

  // Its first visible dialog; null when it ends first or `timeoutMs` passes.
  HWND WaitForDialog(DWORD timeoutMs) const { return WaitForDialogOf(m_info, timeoutMs); }

  // True when it ended within `timeoutMs`, its exit code in `exitCode`.
  bool WaitForExit(DWORD timeoutMs, DWORD& exitCode) const {
    if (WaitForSingleObject(m_info.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(m_info.hProcess, &exitCode) != FALSE;
  }

 private:
  PROCESS_INFORMATION m_info = {};
  DWORD m_nStartError = 0;
};

}  // namespace quorvel::winsupport
