// installed-program-check.exe "C:\Program Files\Quorvel\quorvel.exe"
// Starts an installed program as the Start-menu shortcut does (its own folder as working
// folder), waits for its dialog, checks the caption and the connect button, closes it as the
// operator does and expects a clean end. Says what it saw; status 0 when all held. Built
// 64-bit, it starts the 32-bit program as well.
#include <windows.h>

#include <cstdio>
#include <string>

#include "StartedProgram.h"
#include "res/resource.h"
#include "res/texts.h"

namespace {

using quorvel::winsupport::CStartedProgram;
using quorvel::winsupport::WindowText;

constexpr DWORD kDialogTimeoutMs = 60000;
constexpr DWORD kExitTimeoutMs = 15000;

// The folder a path's file is in: where the Start-menu shortcut starts the program.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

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
  CStartedProgram program(argv[1], FolderOf(argv[1]));
  if (!Check(program.Started(), "the program starts")) {
    std::printf("CreateProcess failed with %lu\n", program.StartError());
    return 1;
  }
  const HWND dialog = program.WaitForDialog(kDialogTimeoutMs);
  if (!Check(dialog != nullptr, "its dialog comes up")) return 1;
  bool ok = Check(WindowText(dialog) == L"" QUORVEL_WINDOW_CAPTION, "the dialog's caption is the program's");
  const HWND connect = GetDlgItem(dialog, IDC_CONNECT);
  ok = Check(connect != nullptr && WindowText(connect) == L"打開串口" && IsWindowEnabled(connect),
             "the connect button is there, enabled") && ok;
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  DWORD exitCode = STILL_ACTIVE;
  ok = Check(program.WaitForExit(kExitTimeoutMs, exitCode) && exitCode == 0, "closed, the program ends with status 0") && ok;
  return ok ? 0 : 1;
}
