// Drives a running Quorvel window the way an operator would: connect, start a measurement,
// wait for the verdict. Saves BMP pictures of the connected (idle), measuring and result views
// and prints the verdict and what a screen reader reads as the pressure screen's name then
// (UTF-8). Used by the scripts that take pictures of the program.
//
//   quorvel-drive.exe <output dir (Windows path)>           connected.bmp, measuring.bmp, result.bmp
//   quorvel-drive.exe --start <output dir (Windows path)>   start.bmp: the window as it starts
//
// Every step waits, bounded, for what an operator would see: the report pane's text, buttons
// drawn enabled, the pressure screen's digits, a picture that has stopped changing. Each
// picture saved is the one in which that was seen.
//
// Exit codes: 0 verdict read, 1 something did not happen in time, 2 bad arguments.
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AccessibleName.h"
#include "Picture.h"
#include "framework/Handle.h"
#include "framework/Text.h"
#include "res/resource.h"
#include "res/texts.h"

namespace {

using quorvel::drive::Picture;

constexpr DWORD POLL_MS = 50;
constexpr DWORD WINDOW_TIMEOUT_MS = 30000;
constexpr DWORD CONTROL_TIMEOUT_MS = 10000;
// A measurement's pressure reaches three digits about a second after the start.
constexpr DWORD PRESSURE_TIMEOUT_MS = 15000;
constexpr DWORD VERDICT_TIMEOUT_MS = 60000;
constexpr DWORD SETTLE_TIMEOUT_MS = 5000;
constexpr ULONGLONG SETTLE_QUIET_MS = 500;
constexpr int THREE_DIGITS = 3;
constexpr int DEVICE_BUTTONS[] = {IDC_START, IDC_STOP, IDC_SLEEP, IDC_WAKE};

// Polls `done` every POLL_MS until it holds or `timeoutMs` have passed; true when it held.
template <typename Done>
bool WaitUntil(DWORD timeoutMs, Done done) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(POLL_MS);
  }
}

RECT ScreenRectOf(HWND wnd) {
  RECT rect{};
  GetWindowRect(wnd, &rect);
  return rect;
}

// The status bar lives in another process: its text is read through a buffer there.
class CRemoteText {
 public:
  explicit CRemoteText(HWND wnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    m_process.Reset(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
    if (!m_process) {
      std::fprintf(stderr, "quorvel-drive: cannot open process %lu: error %lu\n", pid, GetLastError());
      return;
    }
    m_pRemote = VirtualAllocEx(m_process.Get(), nullptr, BUFFER_BYTES, MEM_COMMIT, PAGE_READWRITE);
    if (!m_pRemote) std::fprintf(stderr, "quorvel-drive: no buffer in process %lu: error %lu\n", pid, GetLastError());
  }
  ~CRemoteText() {
    if (m_pRemote) VirtualFreeEx(m_process.Get(), m_pRemote, 0, MEM_RELEASE);
  }
  CRemoteText(const CRemoteText&) = delete;
  CRemoteText& operator=(const CRemoteText&) = delete;

  std::wstring PaneText(HWND statusBar, int pane) const {
    if (!m_pRemote) return L"";
    const std::vector<wchar_t> zeros(BUFFER_BYTES / sizeof(wchar_t), L'\0');
    WriteProcessMemory(m_process.Get(), m_pRemote, zeros.data(), BUFFER_BYTES, nullptr);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(pane),
                             reinterpret_cast<LPARAM>(m_pRemote), SMTO_ABORTIFHUNG, 2000, &ignored)) {
      return L"";
    }
    std::vector<wchar_t> local(BUFFER_BYTES / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(m_process.Get(), m_pRemote, local.data(), BUFFER_BYTES - sizeof(wchar_t), nullptr)) {
      std::fprintf(stderr, "quorvel-drive: cannot read the pane text: error %lu\n", GetLastError());
      return L"";
    }
    return std::wstring(local.data());
  }

 private:
  static constexpr SIZE_T BUFFER_BYTES = 1024;
  framework::CHandle m_process;
  void* m_pRemote = nullptr;
};

std::string ToUtf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// COM for this thread, from construction to destruction (the accessibility calls need it).
class CComApartment {
 public:
  CComApartment() : m_bStarted(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~CComApartment() {
    if (m_bStarted) CoUninitialize();
  }
  CComApartment(const CComApartment&) = delete;
  CComApartment& operator=(const CComApartment&) = delete;
  bool Started() const { return m_bStarted; }

 private:
  bool m_bStarted;
};

// By its caption as the dialog template has it (in Unicode), which the program's Unicode dialog
// shows as written whatever the system's code page. Its texts are read wide for the same reason,
// and compared with the program's own texts widened as the program widens them.
HWND FindMainWindow() {
  const wchar_t* caption = L"" QUORVEL_WINDOW_CAPTION;
  HWND found = nullptr;
  WaitUntil(WINDOW_TIMEOUT_MS, [&] { return (found = FindWindowW(L"#32770", caption)) != nullptr; });
  return found;
}

// The main window and what the operator looks at in it.
class CMainWindow {
 public:
  CMainWindow(HWND dialog, HWND status)
      : m_hDialog(dialog),
        m_hStatus(status),
        m_remote(status),
        m_reportPrefix(framework::WideText(quorvel::texts::REPORT_PREFIX)) {}

  void Click(int id) const {
    PostMessageW(m_hDialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(m_hDialog, id)));
  }
  Picture Capture() const { return quorvel::drive::CaptureWindow(m_hDialog); }
  std::wstring Report() const { return m_remote.PaneText(m_hStatus, STATUS_PANE_REPORT); }
  // The module's answer has come: a verdict, an error or no response at all.
  bool ShowsVerdict() const { return Report().compare(0, m_reportPrefix.size(), m_reportPrefix) == 0; }
  bool IsEnabled(int id) const { return IsWindowEnabled(GetDlgItem(m_hDialog, id)) != FALSE; }
  RECT ControlRect(int id) const { return ScreenRectOf(GetDlgItem(m_hDialog, id)); }
  RECT StatusRect() const { return ScreenRectOf(m_hStatus); }
  void Close() const { PostMessageW(m_hDialog, WM_CLOSE, 0, 0); }

  // Connected, as drawn: the connect button and the report pane no longer look as they did in
  // `before`, the port list with them, and every device button's text is drawn enabled.
  bool ShowsConnected(const Picture& now, const Picture& before) const {
    if (!IsEnabled(IDC_START)) return false;
    for (const int id : {IDC_CONNECT, IDC_PORTS}) {
      if (quorvel::drive::SameArea(now, before, ControlRect(id))) return false;
    }
    if (quorvel::drive::SameArea(now, before, StatusRect())) return false;
    for (const int id : DEVICE_BUTTONS) {
      if (!quorvel::drive::ShowsBlackText(now, ControlRect(id))) return false;
    }
    return true;
  }

  // As it starts, drawn: the connect button's text and the report pane's.
  bool ShowsStart(const Picture& now) const {
    return quorvel::drive::ShowsBlackText(now, ControlRect(IDC_CONNECT)) &&
           quorvel::drive::ShowsBlackText(now, StatusRect());
  }

  int PressureDigits(const Picture& now) const {
    return quorvel::drive::PressureDigits(now, ControlRect(IDC_SCREEN));
  }
  std::wstring ScreenName() const {
    return quorvel::drive::AccessibleName(GetDlgItem(m_hDialog, IDC_SCREEN)).value_or(L"(none)");
  }

 private:
  HWND m_hDialog;
  HWND m_hStatus;
  CRemoteText m_remote;
  std::wstring m_reportPrefix;
};

// The window as it settles after `accepted` holds: a picture that `accepted` takes and that
// stays unchanged for SETTLE_QUIET_MS, as one paint can follow another (siblings overlap).
// Empty when none comes within `timeoutMs`.
template <typename Accepted>
Picture SettledPicture(const CMainWindow& window, DWORD timeoutMs, Accepted accepted) {
  Picture current;
  ULONGLONG unchangedSince = 0;
  const bool settled = WaitUntil(timeoutMs, [&] {
    Picture now = window.Capture();
    if (now.Empty() || !accepted(now)) {
      current = Picture{};
      return false;
    }
    if (!quorvel::drive::SamePicture(now, current)) {
      current = std::move(now);
      unchangedSince = GetTickCount64();
    }
    return GetTickCount64() - unchangedSince >= SETTLE_QUIET_MS;
  });
  return settled ? current : Picture{};
}

// After a verdict: settled, with the report pane no longer drawn as in `connected`.
Picture VerdictPicture(const CMainWindow& window, const Picture& connected) {
  const RECT status = window.StatusRect();
  return SettledPicture(window, SETTLE_TIMEOUT_MS, [&](const Picture& now) {
    return !quorvel::drive::SameArea(now, connected, status);
  });
}

// Well into the measurement: the screen shows a three-digit pressure. Where the cuff never gets
// there within the bound, the last picture with a pressure on the screen; where the module
// answers with a verdict first (no response, an early error), that verdict's picture.
Picture MeasuringPicture(const CMainWindow& window, const Picture& connected) {
  Picture found, lastPressure;
  bool verdict = false;
  WaitUntil(PRESSURE_TIMEOUT_MS, [&] {
    if ((verdict = window.ShowsVerdict())) return true;
    Picture now = window.Capture();
    const int digits = window.PressureDigits(now);
    if (digits >= THREE_DIGITS) {
      found = std::move(now);
      return true;
    }
    if (digits > 0) lastPressure = std::move(now);
    return false;
  });
  if (verdict) return VerdictPicture(window, connected);
  return found.Empty() ? lastPressure : found;
}

int Fail(const char* what) {
  std::fprintf(stderr, "quorvel-drive: %s\n", what);
  return 1;
}

// The window as it starts, once drawn and settled: what the operator sees before a first click.
Picture StartPicture(const CMainWindow& window) {
  return SettledPicture(window, CONTROL_TIMEOUT_MS, [&](const Picture& now) { return window.ShowsStart(now); });
}

int PictureOfStart(const CMainWindow& window, const std::string& outDir) {
  const Picture start = StartPicture(window);
  if (start.Empty()) return Fail("the window was not drawn");
  if (!SaveBmp(start, outDir + "\\start.bmp")) return Fail("could not save the window");
  window.Close();
  return 0;
}

int Measure(const CMainWindow& window, const std::string& outDir) {
  const Picture before = StartPicture(window);
  if (before.Empty()) return Fail("the window was not drawn");
  window.Click(IDC_CONNECT);
  const Picture connected = SettledPicture(window, CONTROL_TIMEOUT_MS, [&](const Picture& now) {
    return window.ShowsConnected(now, before);
  });
  if (connected.Empty()) return Fail("connecting did not show the connected view");
  std::printf("connected: %s\n", ToUtf8(window.Report()).c_str());
  if (!SaveBmp(connected, outDir + "\\connected.bmp")) return Fail("could not save the connected view");

  window.Click(IDC_START);
  const Picture measuring = MeasuringPicture(window, connected);
  if (measuring.Empty()) return Fail("the screen showed no pressure and no verdict came");
  if (!SaveBmp(measuring, outDir + "\\measuring.bmp")) return Fail("could not save the measuring view");

  if (!WaitUntil(VERDICT_TIMEOUT_MS, [&] { return window.ShowsVerdict(); })) return Fail("no verdict within 60 s");
  const std::wstring verdict = window.Report();
  const Picture result = VerdictPicture(window, connected);
  if (result.Empty()) return Fail("the result view did not settle");
  if (!SaveBmp(result, outDir + "\\result.bmp")) return Fail("could not save the result view");
  std::printf("verdict: %s\n", ToUtf8(verdict).c_str());
  std::printf("screen reader: %s\n", ToUtf8(window.ScreenName()).c_str());
  std::fflush(stdout);
  window.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The drive reads the program's windows and the screen's pixels in the program's own
  // coordinates. The program is aware of the display's DPI; a drive that is not would be given
  // coordinates and pictures scaled to 96 dpi (Wine 10 does so, as Windows does), and would
  // find no control where it looks.
  SetProcessDPIAware();
  const bool startOnly = argc == 3 && std::string(argv[1]) == "--start";
  if (argc != 2 && !startOnly) {
    std::fprintf(stderr, "usage: quorvel-drive.exe [--start] <output dir>\n");
    return 2;
  }
  const HWND dialog = FindMainWindow();
  if (!dialog) return Fail("the main window did not appear");
  // The window shows before its initialisation has built the status bar.
  if (!WaitUntil(CONTROL_TIMEOUT_MS, [dialog] { return GetDlgItem(dialog, IDC_STATUS_BAR) != nullptr; })) {
    return Fail("the main window has no status bar");
  }
  const CComApartment com;
  if (!com.Started()) return Fail("COM does not start");
  const CMainWindow window(dialog, GetDlgItem(dialog, IDC_STATUS_BAR));
  const std::string outDir = argv[argc - 1];
  return startOnly ? PictureOfStart(window, outDir) : Measure(window, outDir);
}
