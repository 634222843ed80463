// installed-program-check.exe "C:\Program Files\Quorvel\quorvel.exe"
// Starts an installed program as the Start-menu shortcut does (its own folder as working
// folder), waits for its dialog, checks the caption and the connect button, closes it as the
// operator does and expects a clean end. Says what it saw; status 0 when all held. Built
// 64-bit, it starts the 32-bit program as well.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ProcessDialog.h"
#include "res/resource.h"
#include "res/texts.h"

namespace {

using quorvel::winsupport::WindowText;

constexpr DWORD kDialogTimeoutMs = 60000;
constexpr DWORD kExitTimeoutMs = 15000;

// The started program; terminated if it is still running when the check ends.
class CStartedProgram {
 public:
  explicit CStartedProgram(const std::wstring& path) {
    std::wstring commandLine = L"\"" + path + L"\"";
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                       &m_info)) {
      CloseHandle(m_info.hThread);
      m_info.hThread = nullptr;
    } else {
      m_nStartError = GetLastError();
    }
  }
  ~CStartedProgram() {
    if (!m_info.hProcess) return;
    if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, kExitTimeoutMs);
    CloseHandle(m_info.hProcess);
  }
  CStartedProgram(const CStartedProgram&) = delete;
  CStartedProgram& operator=(const CStartedProgram&) = delete;

  bool Started() const { return m_info.hProcess != nullptr; }
  DWORD StartError() const { return m_nStartError; }

  HWND WaitForDialog() const {
    return quorvel::winsupport::WaitForDialogOf(m_info, kDialogTimeoutMs);
  }

  bool Exited(DWORD& exitCode) const {
    if (WaitForSingleObject(m_info.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(m_info.hProcess, &exitCode) != FALSE;
  }

 private:
  PROCESS_INFORMATION m_info = {};
  DWORD m_nStartError = 0;
};

bool Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: installed-program-check.exe PROGRAM\n");
    return 2;
  }
  CStartedProgram program(argv[1]);
  if (!Check(program.Started(), "the program starts")) {
    std::printf("CreateProcess failed with %lu\n", program.StartError());
    return 1;
  }
  const HWND dialog = program.WaitForDialog();
  if (!Check(dialog != nullptr, "its dialog comes up")) return 1;
  bool ok = Check(WindowText(dialog) == L"" QUORVEL_WINDOW_CAPTION, "the dialog's caption is the program's");
  const HWND connect = GetDlgItem(dialog, IDC_CONNECT);
  ok = Check(connect != nullptr && WindowText(connect) == L"打開串口" && IsWindowEnabled(connect),
             "the connect button is there, enabled") && ok;
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  DWORD exitCode = STILL_ACTIVE;
  ok = Check(program.Exited(exitCode) && exitCode == 0, "closed, the program ends with status 0") && ok;
  return ok ? 0 : 1;
}
