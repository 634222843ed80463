// The program as a user starts it: quorvel.exe of this tree in a process of its own, its dialog
// and its texts. Built in every Windows tree, so the 32-bit program is started as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "StartedProgram.h"
#include "WinSupport.h"
#include "res/resource.h"
#include "res/texts.h"

namespace {

using quorvel::winsupport::CStartedProgram;
using quorvel::winsupport::ToWindowsPath;
using quorvel::winsupport::WindowText;

constexpr DWORD kDialogTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 15000;

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

TEST(ProgramStartTest, DialogComesUpWithItsTextsAndClosesCleanly) {
  CStartedProgram program(Wide(ToWindowsPath(QUORVEL_PROGRAM_PATH)));
  ASSERT_TRUE(program.Started()) << QUORVEL_PROGRAM_PATH << ": CreateProcess failed with " << program.StartError();
  const HWND dialog = program.WaitForDialog(kDialogTimeoutMs);
  ASSERT_NE(dialog, nullptr) << "no dialog of " << QUORVEL_PROGRAM_PATH << " within " << kDialogTimeoutMs << " ms";

  EXPECT_EQ(WindowText(dialog), L"" QUORVEL_WINDOW_CAPTION);
  const struct {
    int id;
    const wchar_t* text;
    bool enabled;
  } controls[] = {
      {IDC_CONNECT, L"打開串口", true},   {IDC_START, L"啓動測量", false},   {IDC_STOP, L"停止測量", false},
      {IDC_SLEEP, L"傳感器休眠", false}, {IDC_WAKE, L"傳感器喚醒", false},
  };
  for (const auto& control : controls) {
    const HWND wnd = GetDlgItem(dialog, control.id);
    ASSERT_NE(wnd, nullptr) << "control " << control.id;
    EXPECT_EQ(WindowText(wnd), control.text) << "control " << control.id;
    EXPECT_EQ(IsWindowEnabled(wnd) != FALSE, control.enabled) << "control " << control.id;
  }
  EXPECT_NE(GetDlgItem(dialog, IDC_PORTS), nullptr);
  EXPECT_NE(GetDlgItem(dialog, IDC_SCREEN), nullptr) << "the pressure screen was not created";

  // Closed as the operator closes it: the dialog ends and the program exits with 0.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  DWORD exitCode = STILL_ACTIVE;
  ASSERT_TRUE(program.WaitForExit(kExitTimeoutMs, exitCode)) << "the program did not end after WM_CLOSE";
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
