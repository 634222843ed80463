// What the operator drives: connecting and disconnecting, the four device commands, the wait
// for the module to acknowledge a start, and every byte the module sends. UI thread only.
#include <cstdlib>
#include <string>
#include <variant>

#include "app/QuorvelDlg.h"
#include "framework/WinApp.h"
#include "protocol/ReportTexts.h"

namespace {

constexpr UINT ACK_TIMEOUT_MS = 1000;
constexpr int START_ATTEMPTS = 2;
// The timer decides; the deadline only bounds a wait whose timer never fires.
constexpr ULONGLONG ACK_DEADLINE_GRACE_MS = 100;
constexpr size_t PORT_NAME_PREFIX = 3;  // "COM"
// A re-plugged adapter refuses opens for a moment (terminal programs wait up to 2 s): the
// connect tries again for that long, this often.
constexpr ULONGLONG REPLUG_PATIENCE_MS = 2000;
constexpr DWORD REPLUG_RETRY_MS = 100;

constexpr char kConnectedText[] = "設備已經連接!";
constexpr char kOpenFailedText[] = "打開設備失敗!";
constexpr char kNoPortBoxText[] = "沒有發現串口或被占用!";
constexpr char kConnectFirstBoxText[] = "請連接上設備!";
constexpr char kNoResponseText[] = "報告：設備無響應!";
constexpr char kStoppedText[] = "報告：已經停止測量!";
constexpr char kSleepingText[] = "報告：設備已經休眠!";
constexpr char kAwakeText[] = "報告：設備已經喚醒!";
constexpr char kDisconnectText[] = "斷開設備";
constexpr char kConnectText[] = "連接設備";

// Port number of a list entry such as "COM5": the leading digits after "COM"; none gives 0.
UINT PortNumberOf(const std::string& entry) {
  if (entry.size() <= PORT_NAME_PREFIX) return 0;
  return static_cast<UINT>(std::strtoul(entry.c_str() + PORT_NAME_PREFIX, nullptr, 10));
}

}  // namespace

void CQuorvelDlg::OnConnect() {
  if (!m_bPortOpen) {
    if (OpenSelectedPort()) {
      m_bPortOpen = true;
      m_cbPorts.EnableWindow(false);
      m_btnConnect.SetWindowTextA(kDisconnectText);
      SetReport(kConnectedText);
      EnableDeviceButtons(true);
    } else {
      SetReport(kOpenFailedText);
      m_bPortOpen = false;
      framework::AppMessageBox(kNoPortBoxText, MB_OK);
    }
    return;
  }
  Disconnect();
}

// The listener ends on its own; the device stays open until the next Open.
void CQuorvelDlg::Disconnect() {
  m_port.StopListening();
  m_bPortOpen = false;
  m_cbPorts.EnableWindow(true);
  m_btnConnect.SetWindowTextA(kConnectText);
  SetReport(WAITING_TEXT);
  EnableDeviceButtons(false);
}

void CQuorvelDlg::EnableDeviceButtons(bool enable) {
  m_btnSleep.EnableWindow(enable);
  m_btnWake.EnableWindow(enable);
  m_btnStop.EnableWindow(enable);
  m_btnStart.EnableWindow(enable);
}

bool CQuorvelDlg::OpenSelectedPort() {
  // The selected list entry, not the edit field. With nothing selected there is no port to
  // open: never fall back to a "COM0".
  const int selected = m_cbPorts.GetCurSel();
  if (selected == CB_ERR) return false;
  const UINT port = PortNumberOf(m_cbPorts.GetLBText(selected));
  if (port == 0) return false;
  if (!OpenPortRetrying(port)) return false;
  return m_port.StartListener();
}

// Opens the port, trying again for a while as long as it is refused the way a re-plugged
// adapter refuses it; the window is served meanwhile.
bool CQuorvelDlg::OpenPortRetrying(UINT port) {
  const ULONGLONG giveUpAt = ::GetTickCount64() + REPLUG_PATIENCE_MS;
  while (!m_port.Open(m_hWnd, port)) {
    if (!IsPassingOpenRefusal(m_port.OpenError()) || ::GetTickCount64() >= giveUpAt) return false;
    ServeWindowFor(REPLUG_RETRY_MS);
    if (!::IsWindow(m_hWnd)) return false;  // the dialog went away meanwhile
  }
  return true;
}

// Dispatches this thread's messages for `ms` milliseconds, sleeping until each arrives.
void CQuorvelDlg::ServeWindowFor(DWORD ms) {
  const ULONGLONG until = ::GetTickCount64() + ms;
  for (ULONGLONG now = ::GetTickCount64(); now < until; now = ::GetTickCount64()) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(until - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

void CQuorvelDlg::SendCommand(const quorvel::CommandFrame& frame, framework::CButton& button, int view) {
  BeginCommand(button, view);
  QueueCommand(frame);
}

void CQuorvelDlg::QueueCommand(const quorvel::CommandFrame& frame) {
  m_port.QueueSend(frame.data(), static_cast<UINT>(frame.size()));
}

void CQuorvelDlg::BeginCommand(framework::CButton& button, int view) {
  SetReport(kConnectedText);
  m_bBusy = true;
  button.EnableWindow(false);
  m_screen.SetView(view);
}

void CQuorvelDlg::OnStartMeasure() {
  if (m_bBusy) return;
  if (!m_bPortOpen) {
    framework::AppMessageBox(kConnectFirstBoxText, MB_OK | MB_ICONINFORMATION);
    return;
  }
  BeginCommand(m_btnStart, VIEW_MEASURING);
  // Only a pressure report that arrives after this start acknowledges it.
  m_bPressureSeen = false;
  bool acknowledged = false;
  // A window that went away during a wait ends the attempts: no frame is sent for it.
  for (int attempt = 0; attempt < START_ATTEMPTS && !acknowledged && IsAlive(); ++attempt) {
    QueueCommand(quorvel::CMD_START);
    acknowledged = WaitForAck();
  }
  if (!acknowledged) {
    m_screen.SetView(VIEW_IDLE);
    SetReport(kNoResponseText);
  }
  m_bBusy = false;
  // Enabled whatever the connection: started while disconnected, it asks to connect first.
  m_btnStart.EnableWindow(true);
}

void CQuorvelDlg::RunSimpleCommand(const quorvel::CommandFrame& frame, framework::CButton& button,
                                   const char* report) {
  if (m_bBusy) return;
  SendCommand(frame, button, VIEW_IDLE);
  SetReport(report);
  m_bBusy = false;
  button.EnableWindow(true);
}

void CQuorvelDlg::OnStopMeasure() { RunSimpleCommand(quorvel::CMD_STOP, m_btnStop, kStoppedText); }
void CQuorvelDlg::OnSensorSleep() { RunSimpleCommand(quorvel::CMD_SLEEP, m_btnSleep, kSleepingText); }
void CQuorvelDlg::OnSensorWake() { RunSimpleCommand(quorvel::CMD_WAKE, m_btnWake, kAwakeText); }

// Dispatches this thread's messages until a pressure report arrives or the timer fires.
// Between passes it sleeps until a message (posted, sent, input or timer) is there, so the
// listener's byte notifications, the timer and clicks are handled as soon as they arrive.
// Its own deadline from the tick count ends it too, should the timer never fire (it could
// not be set, or its message was taken by another loop).
bool CQuorvelDlg::WaitForAck() {
  m_bAckTimeout = false;
  ::SetTimer(m_hWnd, ID_TIMER_ACK, ACK_TIMEOUT_MS, nullptr);
  const ULONGLONG deadline = ::GetTickCount64() + ACK_TIMEOUT_MS + ACK_DEADLINE_GRACE_MS;
  for (;;) {
    if (m_bPressureSeen) {
      ::KillTimer(m_hWnd, ID_TIMER_ACK);
      return true;
    }
    if (m_bAckTimeout) return false;  // OnTimer has stopped the timer
    if (!::IsWindow(m_hWnd)) return false;  // the dialog went away during the wait
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      ::KillTimer(m_hWnd, ID_TIMER_ACK);
      return false;
    }
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (m_bPressureSeen || m_bAckTimeout) continue;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void CQuorvelDlg::OnTimer(UINT_PTR id) {
  Default();
  if (id == ID_TIMER_ACK) {
    m_bAckTimeout = true;
    ::KillTimer(m_hWnd, ID_TIMER_ACK);
  }
}

// The listener has given up on the line and is about to show why: the dialog goes to the
// disconnected state first, as if the operator had disconnected, so that the operator sees it
// under the box. A stale notice (the operator has disconnected already) changes nothing.
LRESULT CQuorvelDlg::OnPortLineLost(WPARAM /*unused*/, LPARAM /*port*/) {
  if (m_bPortOpen) Disconnect();
  return 0;
}

// The listener of the lost line has ended: its device is closed.
LRESULT CQuorvelDlg::OnPortListenerEnd(WPARAM /*unused*/, LPARAM /*port*/) {
  m_port.CloseLostLine();
  return 0;
}

LRESULT CQuorvelDlg::OnPortByte(WPARAM byte, LPARAM /*port*/) {
  if (auto report = m_assembler.PushByte(static_cast<uint8_t>(byte))) {
    std::visit([this](const auto& r) { OnReport(r); }, *report);
  }
  return 0;
}

void CQuorvelDlg::OnReport(const quorvel::PressureReport& report) {
  m_bPressureSeen = true;
  m_screen.SetPressure(report.pressure);
}

void CQuorvelDlg::OnReport(const quorvel::ResultReport& report) {
  m_nSystolic = report.systolic;
  m_nDiastolic = report.diastolic;
  m_nArrhythmia = report.arrhythmia;
  m_nPulse = report.pulse;
  m_screen.SetView(VIEW_RESULT);
  m_screen.SetResult(m_nSystolic, m_nDiastolic, m_nArrhythmia, m_nPulse);
  SetReport(quorvel::VerdictText(m_nSystolic, m_nDiastolic, m_nArrhythmia));
}

void CQuorvelDlg::OnReport(const quorvel::ErrorReport& report) {
  // The screen keeps its view and values.
  SetReport(quorvel::ErrorText(report.code));
}
