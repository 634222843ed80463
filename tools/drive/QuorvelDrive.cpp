// Drives a running Quorvel window the way an operator would: connect, start a measurement,
// wait for the verdict. Captures the window as BMP pictures of the connected (idle), measuring
// and result views and prints the verdict (UTF-8). Used by the run script when there is no display of a person.
//
//   quorvel-drive.exe <output dir (Windows path)>
//
// Exit codes: 0 verdict read, 1 something did not happen in time, 2 bad arguments.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int ID_CONNECT = 1000;
constexpr int ID_START = 1002;
constexpr int ID_STATUS = 0xE801;
constexpr int REPORT_PANE = 1;
constexpr DWORD POLL_MS = 50;

bool WaitUntil(DWORD timeoutMs, bool (*done)(HWND), HWND wnd) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < end) {
    if (done(wnd)) return true;
    Sleep(POLL_MS);
  }
  return done(wnd);
}

HWND FindMainWindow(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < end) {
    if (HWND wnd = FindWindowW(L"#32770", L"血壓計 V1.0")) return wnd;
    Sleep(POLL_MS);
  }
  return nullptr;
}

// The status bar lives in another process: its text is read through a buffer there.
class CRemoteText {
 public:
  explicit CRemoteText(HWND wnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    m_hProcess = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!m_hProcess) {
      std::fprintf(stderr, "quorvel-drive: cannot open process %lu: error %lu\n", pid, GetLastError());
      return;
    }
    m_pRemote = VirtualAllocEx(m_hProcess, nullptr, BUFFER_BYTES, MEM_COMMIT, PAGE_READWRITE);
    if (!m_pRemote) std::fprintf(stderr, "quorvel-drive: no buffer in process %lu: error %lu\n", pid, GetLastError());
  }
  ~CRemoteText() {
    if (m_pRemote) VirtualFreeEx(m_hProcess, m_pRemote, 0, MEM_RELEASE);
    if (m_hProcess) CloseHandle(m_hProcess);
  }
  CRemoteText(const CRemoteText&) = delete;
  CRemoteText& operator=(const CRemoteText&) = delete;

  std::wstring PaneText(HWND statusBar, int pane) const {
    if (!m_pRemote) return L"";
    const std::vector<wchar_t> zeros(BUFFER_BYTES / sizeof(wchar_t), L'\0');
    WriteProcessMemory(m_hProcess, m_pRemote, zeros.data(), BUFFER_BYTES, nullptr);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(pane),
                             reinterpret_cast<LPARAM>(m_pRemote), SMTO_ABORTIFHUNG, 2000, &ignored)) {
      return L"";
    }
    std::vector<wchar_t> local(BUFFER_BYTES / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(m_hProcess, m_pRemote, local.data(), BUFFER_BYTES - sizeof(wchar_t), nullptr)) {
      std::fprintf(stderr, "quorvel-drive: cannot read the pane text: error %lu\n", GetLastError());
      return L"";
    }
    return std::wstring(local.data());
  }

 private:
  static constexpr SIZE_T BUFFER_BYTES = 1024;
  HANDLE m_hProcess = nullptr;
  void* m_pRemote = nullptr;
};

std::string ToUtf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Captures the window's screen rectangle into a 24-bit BMP file.
bool CaptureWindow(HWND wnd, const std::string& path) {
  RECT r;
  GetWindowRect(wnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD imageBytes = stride * static_cast<DWORD>(h);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageBytes;
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&file, sizeof(file), 1, f) == 1 &&
         std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, f) == 1 &&
         std::fwrite(bits, imageBytes, 1, f) == 1;
    std::fclose(f);
  }
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool HasStatusBar(HWND dialog) { return GetDlgItem(dialog, ID_STATUS) != nullptr; }

bool IsStartEnabled(HWND dialog) { return IsWindowEnabled(GetDlgItem(dialog, ID_START)) != FALSE; }

int Fail(const char* what) {
  std::fprintf(stderr, "quorvel-drive: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-drive.exe <output dir>\n");
    return 2;
  }
  const std::string outDir = argv[1];
  HWND dialog = FindMainWindow(30000);
  if (!dialog) return Fail("the main window did not appear");
  // The window shows before its initialisation has built the status bar.
  if (!WaitUntil(10000, HasStatusBar, dialog)) return Fail("the main window has no status bar");
  HWND status = GetDlgItem(dialog, ID_STATUS);
  CRemoteText remote(status);

  Click(dialog, ID_CONNECT);
  if (!WaitUntil(10000, IsStartEnabled, dialog)) return Fail("connecting did not enable the start button");
  std::printf("connected: %s\n", ToUtf8(remote.PaneText(status, REPORT_PANE)).c_str());
  Sleep(500);  // let the connect button's new text and the enabled buttons repaint
  if (!CaptureWindow(dialog, outDir + "\\connected.bmp")) return Fail("could not capture the connected view");

  Click(dialog, ID_START);
  Sleep(3000);  // well into the module's inflate-and-deflate curve
  if (!CaptureWindow(dialog, outDir + "\\measuring.bmp")) return Fail("could not capture the measuring view");

  const ULONGLONG end = GetTickCount64() + 60000;
  std::wstring text;
  const std::wstring prefix = L"報告";
  while (GetTickCount64() < end) {
    text = remote.PaneText(status, REPORT_PANE);
    if (text.compare(0, prefix.size(), prefix) == 0) break;
    Sleep(POLL_MS);
  }
  if (text.compare(0, prefix.size(), prefix) != 0) return Fail("no verdict within 60 s");
  Sleep(500);  // let the result view's repaint land before the picture
  if (!CaptureWindow(dialog, outDir + "\\result.bmp")) return Fail("could not capture the result view");
  std::printf("verdict: %s\n", ToUtf8(text).c_str());
  std::fflush(stdout);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  return 0;
}
