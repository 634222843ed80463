/*
 * Gives tests their access to the environment, files, ports, clocks and message queue. Unix paths
 * pass through ToWindowsPath before a Windows file call, while RunUnixShell hands them to a native
 * shell as they are. Waits poll a condition against GetTickCount64: PumpUntil dispatches the
 * calling thread's messages between polls, WaitWithoutPumping does not. RunUnixShell builds on
 * MakeTempDir and PumpUntil, so it too dispatches messages while it waits. CWatchdog watches from
 * a thread of its own and ends the process if it is not destroyed in time.
 */
#include "WinSupport.h"

#include <cstdlib>
#include <cstring>

#include <atomic>
#include <cstdio>

namespace quorvel::winsupport {

namespace {

// The longest pause between two polls of a condition, apart from the time that handlers and the
// condition itself take.
constexpr DWORD PUMP_SLICE_MS = 5;

// A FILETIME counts units of 100 ns in two 32-bit halves: 10,000,000 units make 1.0 second.
double FileTimeSeconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<double>(value.QuadPart) / 1e7;
}

void DispatchWaitingMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

std::string EnvVar(const char* name) {
  char buffer[4096];
  // When the buffer is too small the call returns the size needed, not the length copied, hence
  // the upper check. Unset, empty and overlong values all come back as an empty string.
  const DWORD size = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return size > 0 && size < sizeof buffer ? std::string(buffer, size) : std::string();
}

std::string ToWindowsPath(const std::string& unixPath) {
  // Wine's drive Z: stands for the Unix root by default: "/tmp/a" becomes "Z:\tmp\a".
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> ComboEntries(HWND combo) {
  std::vector<std::string> entries;
  const auto count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  // CB_GETCOUNT answers CB_ERR, which is -1, on failure; the loop then does not run and the list
  // stays empty.
  for (int i = 0; i < count; ++i) {
    char text[32] = {};
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    entries.push_back(text);
  }
  return entries;
}

std::string ComLinkPath(unsigned com) { return EnvVar("QUORVEL_SERIAL_DIR") + "/com" + std::to_string(com); }

// "comN" is a device name in every directory for Windows calls, so its attributes cannot be
// asked for directly: look the name up in a listing of the directory instead. The listing
// shows a link with the attributes of what it leads to; a dangling link is not listed.
bool ComPortAttached(unsigned com) {
  const std::string name = "com" + std::to_string(com);
  WIN32_FIND_DATAA found;
  // The pattern for com1 also finds com10, so the full name is compared below.
  const HANDLE search = FindFirstFileA(ToWindowsPath(ComLinkPath(com) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool attached = false;
  do {
    attached = lstrcmpiA(found.cFileName, name.c_str()) == 0 && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  } while (!attached && FindNextFileA(search, &found));
  FindClose(search);
  return attached;
}

bool PathExists(const std::string& unixPath) {
  return GetFileAttributesA(ToWindowsPath(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadWholeFile(const std::string& unixPath, std::string& text) {
  text.clear();
  // Shared for writing: the module appends to its log while tests read it.
  const HANDLE file = CreateFileA(ToWindowsPath(unixPath).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return true;
}

bool TouchFile(const std::string& unixPath) {
  // CREATE_ALWAYS empties a file that already exists.
  const HANDLE file = CreateFileA(ToWindowsPath(unixPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string MakeTempDir(const std::string& tag) {
  static std::atomic<unsigned> counter{0};
  const std::string root = EnvVar("QUORVEL_BUILD");
  if (root.empty()) return std::string();
  const std::string parent = root + "/test-tmp";
  // The result is ignored because the directory usually exists already; if it could not be made,
  // the creation below fails and ends the loop.
  CreateDirectoryA(ToWindowsPath(parent).c_str(), nullptr);
  // Wine hands out the same small process ids again and again (each CTest case is a new
  // process): step past names earlier runs have left behind.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string dir =
        parent + "/" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // Creating the directory is also the test that the name is free, so two processes cannot both
    // get the same one.
    if (CreateDirectoryA(ToWindowsPath(dir).c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

bool RunUnixShell(const std::string& script, DWORD timeoutMs) {
  const std::string dir = MakeTempDir("sh");
  if (dir.empty()) return false;
  // Wine hands out no handle for a Unix process: its end shows as the status file appearing
  // (written under another name, then renamed, so it is never read half-written).
  const std::string status = dir + "/status";
  // The script stands between double quotes and so must not contain any; PointComLinkAt uses
  // single ones. No outer shell sees this line, so $? reaches sh unexpanded and gives the status
  // of the script's last command.
  std::string commandLine = "/bin/sh -c \"" + script + "; echo $? > '" + status + ".tmp'; mv '" + status + ".tmp' '" +
                            status + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hProcess && info.hThread) CloseHandle(info.hThread);
  std::string text;
  // On a timeout the script is not stopped: it may still be running when this returns false.
  if (!PumpUntil([&] { return ReadWholeFile(status, text) && !text.empty(); }, timeoutMs)) return false;
  // Accepts "0" and "0\n"; a status such as "127\n" fails at its first character.
  return text.rfind("0", 0) == 0 && (text.size() == 1 || text[1] == '\n');
}

bool PointComLinkAt(unsigned com, const std::string& target) {
  const std::string link = ComLinkPath(com);
  const std::string temporary = link + ".test-tmp";
  // The new link is made beside the old one and renamed over it, so the name does not vanish in
  // between. -n and -T keep a link that leads to a directory from being entered instead of
  // replaced.
  return RunUnixShell("ln -sfn '" + target + "' '" + temporary + "' && mv -T '" + temporary + "' '" + link + "'");
}

// `done` is asked at least once, even with a timeout of 0, and once more after the deadline
// passes. With 12 ms and quick handlers it is asked at about 0, 5, 10 and 12 ms.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DispatchWaitingMessages();
    if (done()) return true;
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Messages are dispatched as they come; `done` is asked again once the slice is over.
    const ULONGLONG sliceEnd = now + PUMP_SLICE_MS < deadline ? now + PUMP_SLICE_MS : deadline;
    for (; now < sliceEnd; now = GetTickCount64()) {
      // Wakes early for input, so a message need not wait for the slice to end.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(sliceEnd - now), QS_ALLINPUT);
      DispatchWaitingMessages();
    }
  }
}

void PumpFor(DWORD ms) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    DispatchWaitingMessages();
  }
}

// Sleep dispatches nothing: posted messages stay queued and another thread's SendMessage to this
// one stays blocked, unless `done` itself dispatches.
bool WaitWithoutPumping(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(PUMP_SLICE_MS);
  }
  return true;
}

// The high word tells what is in the queue now; the low word would tell only what was added since
// the last query.
bool SentMessageWaiting() { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }

double ThreadCpuSeconds(HANDLE thread) {
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return -1.0;
  return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

double QpcNowMs() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  // Converted to double before multiplying, so the product cannot overflow 64-bit integers.
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

BenchOptions ParseBenchOptions(int argc, char** argv, unsigned defaultCom) {
  BenchOptions options;
  options.com = defaultCom;
  // Reads name and value pairs: "--com 7" sets 7, an unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--com")) options.com = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--mono-minus-raw-ms")) options.monoMinusRawMs = std::atof(argv[i + 1]);
  }
  return options;
}

double ProcessCpuSeconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return -1.0;
  return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// Members are initialised in the order the class declares them, so m_hThread must be declared
// last: Watch may read the others as soon as the thread exists.
CWatchdog::CWatchdog(DWORD timeoutMs, std::string what)
    : m_nTimeoutMs(timeoutMs),
      m_strWhat(std::move(what)),
      m_hDisarm(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hThread(CreateThread(nullptr, 0, &CWatchdog::Watch, this, 0, nullptr)) {}

CWatchdog::~CWatchdog() {
  // Signal, wait, then close: the thread uses both the event and this object until it returns.
  SetEvent(m_hDisarm);
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  CloseHandle(m_hDisarm);
}

DWORD WINAPI CWatchdog::Watch(void* self) {
  auto* dog = static_cast<CWatchdog*>(self);
  if (WaitForSingleObject(dog->m_hDisarm, dog->m_nTimeoutMs) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "watchdog: %s did not finish within %lu ms\n", dog->m_strWhat.c_str(),
                 static_cast<unsigned long>(dog->m_nTimeoutMs));
    std::fflush(stderr);
    // Ends the process without running destructors, so a stuck thread cannot hold it up.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  return 0;
}

bool CPortHolder::Open(unsigned com) {
  // The port is opened without sharing, so a handle still held here would make the new open fail.
  Close();
  // The "\\.\" form opens every port; the plain "COMn" only those up to COM9.
  const std::string name = "\\\\.\\COM" + std::to_string(com);
  m_hPort = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
  m_dwOpenError = m_hPort == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return m_hPort != INVALID_HANDLE_VALUE;
}

void CPortHolder::Close() {
  if (m_hPort != INVALID_HANDLE_VALUE) CloseHandle(m_hPort);
  // Reset so that a second Close does not close the handle again.
  m_hPort = INVALID_HANDLE_VALUE;
}

}  // namespace quorvel::winsupport
