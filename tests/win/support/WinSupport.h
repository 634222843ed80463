// Helpers for Windows-side tests run under Wine: Unix paths of the build, COM links,
// bounded waits that keep this thread's messages flowing, CPU times, a watchdog.
//
// The build's locations come from the environment scripts/env.sh exports (Wine passes it
// on): QUORVEL_BUILD, QUORVEL_HOST_BIN, QUORVEL_SERIAL_DIR. Paths here are Unix paths unless
// a name says otherwise; Windows calls reach them through drive Z: (ToWindowsPath).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel::winsupport {

// The variable's value, empty when unset.
std::string EnvVar(const char* name);

// "/a/b" -> "Z:\a\b".
std::string ToWindowsPath(const std::string& unixPath);

// $QUORVEL_SERIAL_DIR/com<n>: COM<n> of the prefix. It leads to the port's device while one
// is attached, else to the placeholder directory $QUORVEL_SERIAL_DIR/absent (Wine then refuses
// to open the port, as Windows does for a port that is not there).
std::string ComLinkPath(unsigned com);
// True exactly while COM<n> is attached: its link leads to something other than a directory.
bool ComPortAttached(unsigned com);
// The same question under the name older tests use.
inline bool ComLinkExists(unsigned com) { return ComPortAttached(com); }

bool PathExists(const std::string& unixPath);
// The texts of a combo box's list entries, in list order.
std::vector<std::string> ComboEntries(HWND combo);
bool ReadWholeFile(const std::string& unixPath, std::string& text);
// Creates an empty file (or truncates one).
bool TouchFile(const std::string& unixPath);

// A new, empty directory $QUORVEL_BUILD/test-tmp/<tag>-<pid>-<n>; empty on failure.
std::string MakeTempDir(const std::string& tag);

// Runs `script` with the Linux /bin/sh (for what only Unix can do, such as pointing a link
// somewhere) and waits up to `timeoutMs` for it to finish; true when it ended with status 0.
// Arguments in the script are best single-quoted; it must not contain double quotes.
bool RunUnixShell(const std::string& script, DWORD timeoutMs = 10000);
// Points COM<n>'s link at `target` (any path, existing or not) from Unix; true on success.
bool PointComLinkAt(unsigned com, const std::string& target);
// The target every unattached COM link has: the placeholder directory (relative to the link).
constexpr char COM_PLACEHOLDER_TARGET[] = "absent";

// Dispatches this thread's messages (sent and posted) until `done` holds or `timeoutMs`
// passes; true when `done` held. Checks about every 5 ms.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Dispatches this thread's messages for `ms` milliseconds (to let things happen, never
// as a check of speed).
void PumpFor(DWORD ms);
// Polls `done` about every 5 ms WITHOUT dispatching any message (a thread blocked in a
// SendMessage to this thread stays blocked); true when `done` held within `timeoutMs`.
bool WaitWithoutPumping(const std::function<bool()>& done, DWORD timeoutMs);
// True when another thread is blocked in a SendMessage to this thread; does not deliver it.
bool SentMessageWaiting();

// CPU time (user + kernel) in seconds.
double ThreadCpuSeconds(HANDLE thread);
double ProcessCpuSeconds();
// QueryPerformanceCounter in milliseconds (under Wine: CLOCK_MONOTONIC_RAW).
double QpcNowMs();

// Command line of the benchmark executables (scripts/bench.sh):
//   --com N --mono-minus-raw-ms X   (X: the module's clock minus QueryPerformanceCounter's)
struct BenchOptions {
  unsigned com = 0;
  double monoMinusRawMs = 0.0;
};
BenchOptions ParseBenchOptions(int argc, char** argv, unsigned defaultCom);

// Ends the whole process with exit code 3 and a message on stderr if it is still alive
// `timeoutMs` after construction: the bound for a step that could otherwise hang, such as
// a destructor that waits for a thread. Disarmed by destruction.
class CWatchdog {
 public:
  CWatchdog(DWORD timeoutMs, std::string what);
  ~CWatchdog();
  CWatchdog(const CWatchdog&) = delete;
  CWatchdog& operator=(const CWatchdog&) = delete;

 private:
  static DWORD WINAPI Watch(void* self);

  DWORD m_nTimeoutMs;
  std::string m_strWhat;
  HANDLE m_hDisarm;
  HANDLE m_hThread;
};

// Holds COM<n> open exclusively, as another program would.
class CPortHolder {
 public:
  CPortHolder() = default;
  ~CPortHolder() { Close(); }
  CPortHolder(const CPortHolder&) = delete;
  CPortHolder& operator=(const CPortHolder&) = delete;

  bool Open(unsigned com);
  void Close();
  HANDLE Handle() const { return m_hPort; }
  // GetLastError of the last Open that failed, 0 after one that succeeded.
  DWORD OpenError() const { return m_dwOpenError; }

 private:
  HANDLE m_hPort = INVALID_HANDLE_VALUE;
  DWORD m_dwOpenError = 0;
};

}  // namespace quorvel::winsupport
