/*
 * Controls a native program through files and its port, because there may be no process handle to
 * go by. Start launches it and polls until the port is attached and the log holds one `ready`
 * line. Stop creates the quit file and polls until the port is gone. Log rereads the file on each
 * call, so a condition sees what has been written so far.
 */
#include "ModuleSim.h"

#include "WinSupport.h"

namespace quorvel::winsupport {

namespace {

// A null handle counts as ended, which leaves Stop to judge by the port alone.
bool ProcessEnded(HANDLE process) { return !process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

}  // namespace

bool CModuleSim::Start(unsigned com, const std::string& extraArgs) {
  // Must come before m_nCom and the paths change, since Stop uses them to end the earlier module.
  Stop();
  m_nCom = com;
  m_strFailure.clear();
  const std::string hostBin = EnvVar("QUORVEL_HOST_BIN");
  if (hostBin.empty()) return Fail("QUORVEL_HOST_BIN is not set");
  const std::string exe = hostBin + "/quorvel-module-sim";
  if (!PathExists(exe)) return Fail(exe + " does not exist");
  // With a port already there, the attachment test in the wait below would prove nothing.
  if (ComPortAttached(com)) return Fail("COM" + std::to_string(com) + " is already attached");
  const std::string dir = MakeTempDir("sim-com" + std::to_string(com));
  if (dir.empty()) return Fail("no temp dir under $QUORVEL_BUILD/test-tmp");
  m_strLogPath = dir + "/sim.log";
  m_strQuitPath = dir + "/quit";

  // A Unix path as the command line: Wine starts the native program.
  std::string commandLine = exe + " --com " + std::to_string(com) + " --log " + m_strLogPath + " --quit-file " +
                            m_strQuitPath + " --lifetime " + std::to_string(LIFETIME_S) + " " + extraArgs;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return Fail("CreateProcessA failed with " + std::to_string(GetLastError()));
  }
  // For a Unix program Wine hands out no process handle, and the thread handle it leaves in
  // `info` is not ours (closing it measurably closed an unrelated handle of this process).
  if (info.hProcess && info.hThread) CloseHandle(info.hThread);
  m_hProcess = info.hProcess;
  // Set before the wait: Stop, called when the wait fails, does nothing while this is false.
  m_bRunning = true;

  bool exited = false;
  const bool ready = PumpUntil(
      [&] {
        // Without the handle test a null handle would read as a module that ended at start.
        exited = m_hProcess && ProcessEnded(m_hProcess);
        return exited || (ComPortAttached(com) && CountLines(Log(), "ready") == 1);
      },
      START_TIMEOUT_MS);
  if (ready && !exited) return true;
  Stop();
  return Fail(exited ? "the module ended at start (see " + m_strLogPath + ")" : "the module was not ready in time");
}

bool CModuleSim::Stop() {
  if (!m_bRunning) return true;
  // Cleared first, so a second Stop returns true at once even if this one times out.
  m_bRunning = false;
  TouchFile(m_strQuitPath);
  const bool stopped =
      PumpUntil([&] { return !ComPortAttached(m_nCom) && ProcessEnded(m_hProcess); }, STOP_TIMEOUT_MS);
  CloseProcess();
  return stopped;
}

std::vector<SimLogLine> CModuleSim::Log() const {
  std::string text;
  ReadWholeFile(m_strLogPath, text);
  return ParseSimLog(text);
}

bool CModuleSim::WaitForLog(const LogCondition& condition, DWORD timeoutMs) const {
  return PumpUntil([&] { return condition(Log()); }, timeoutMs);
}

bool CModuleSim::Fail(const std::string& why) {
  m_strFailure = why;
  return false;
}

void CModuleSim::CloseProcess() {
  if (m_hProcess) CloseHandle(m_hProcess);
  m_hProcess = nullptr;
}

}  // namespace quorvel::winsupport
