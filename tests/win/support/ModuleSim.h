// Runs the simulated measuring module (the host tool quorvel-module-sim) from a Windows test.
//
//   CModuleSim sim;
//   ASSERT_TRUE(sim.Start(6, "--flood")) << sim.Failure();   // COM6 opens once this returns
//   ... open COM6, talk to it ...
//   ASSERT_TRUE(sim.WaitForLog([](auto& log) { return CountLines(log, "rx", "START") == 1; }, 5000));
//   sim.Stop();                                               // COM6 is absent once this returns
//
// The module runs as a Unix process started through Wine. It logs every frame it receives or
// sends (see SimLog.h) to a file in its own temp dir under $QUORVEL_BUILD/test-tmp, and ends
// when its quit file appears or after 120 s, whichever comes first. Every wait is bounded.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "SimLog.h"

namespace quorvel::winsupport {

class CModuleSim {
 public:
  static constexpr DWORD START_TIMEOUT_MS = 10000;
  static constexpr DWORD STOP_TIMEOUT_MS = 10000;
  static constexpr unsigned LIFETIME_S = 120;

  using LogCondition = std::function<bool(const std::vector<SimLogLine>&)>;

  CModuleSim() = default;
  ~CModuleSim() { Stop(); }
  CModuleSim(const CModuleSim&) = delete;
  CModuleSim& operator=(const CModuleSim&) = delete;

  // Starts the module on COM<com> with `extraArgs` (e.g. "--flood", "--rate 50 --duration 2",
  // "--absolute-clock") and waits until its port is attached and it has logged `ready`.
  // False, with Failure() saying why, when that does not happen in time.
  bool Start(unsigned com, const std::string& extraArgs = "");
  // Asks the module to end (quit file) and waits until its port is detached and the process
  // has ended. True when both happened in time; true at once when not running.
  bool Stop();

  bool Running() const { return m_bRunning; }
  unsigned Com() const { return m_nCom; }
  const std::string& LogPath() const { return m_strLogPath; }  // Unix path
  const std::string& Failure() const { return m_strFailure; }

  // The log as it is now; complete once Stop() has returned.
  std::vector<SimLogLine> Log() const;
  // Re-reads the log until `condition` holds, dispatching this thread's messages meanwhile;
  // false after `timeoutMs`.
  bool WaitForLog(const LogCondition& condition, DWORD timeoutMs) const;

 private:
  bool Fail(const std::string& why);
  void CloseProcess();

  bool m_bRunning = false;
  unsigned m_nCom = 0;
  std::string m_strLogPath;
  std::string m_strQuitPath;
  std::string m_strFailure;
  HANDLE m_hProcess = nullptr;  // may stay null: Wine need not hand one out for a Unix process
};

}  // namespace quorvel::winsupport
