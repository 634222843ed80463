// The dialog's side of the line: the connect button, the four command buttons, the start's wait
// for its first pressure report, and the bytes the listener hands over. UI thread only; every
// wait here serves the window, so the listener's synchronous notifications and the operator's
// clicks keep flowing, and none waits without a bound.
#include <variant>

#include "app/PortFailureBox.h"
#include "app/QuorvelDlg.h"
#include "framework/WinApp.h"
#include "res/ReportTexts.h"
#include "res/texts.h"
#include "serial/PortFailure.h"

namespace texts = quorvel::texts;

namespace {

constexpr UINT ACK_TIMEOUT_MS = 1000;
constexpr int START_ATTEMPTS = 2;
// The timer decides; the deadline only bounds a wait whose timer never fires.
constexpr ULONGLONG ACK_DEADLINE_GRACE_MS = 100;
// A re-plugged adapter refuses opens for a moment (terminal programs wait up to 2 s): the
// connect tries again for that long, this often.
constexpr ULONGLONG REPLUG_PATIENCE_MS = 2000;
constexpr DWORD REPLUG_RETRY_MS = 100;
// How long a connect waits for the previous connection's listener to end (it has been asked
// to at the disconnect, and normally has). One still running by then is inside a driver call
// and is given up on: the click must not hold the window for it (the command clicks' bound is
// about 100 ms, and the connect itself takes some of that).
constexpr DWORD EARLIER_LISTENER_WAIT_MS = 50;

}  // namespace

// The connect's failure box is shown without an owner, so the dialog keeps taking clicks while
// it is up; a second connect begun inside the first would leave half a connection behind, so a
// click during a connect (or disconnect) is dropped. A click while the last connection's
// listener has its own failure box up is dropped too: that box is the operator's to read and
// close first. A listener that never returns from the driver is not waited for beyond a short
// bound, since the window would be frozen for as long as the driver keeps it, maybe for good:
// it is abandoned and the chosen port opened all the same. A disconnect clicked while a command
// waits for its answer is taken at once; the start's later attempts then find no line and run
// out.
void CQuorvelDlg::OnConnect() {
  if (m_bConnecting) return;
  if (!m_bPortOpen && !m_port.EndEarlierListener(EARLIER_LISTENER_WAIT_MS)) return;
  m_bConnecting = true;
  if (m_bPortOpen) {
    Disconnect();
  } else {
    Connect();
  }
  m_bConnecting = false;
}

// Commands wait for a running command (a second start, a stop during the start's wait) and for
// a running connect.
bool CQuorvelDlg::IsHandlingClick() const { return m_bBusy || m_bConnecting; }

void CQuorvelDlg::Connect() {
  if (!OpenSelectedPort()) {
    if (!IsRunning()) return;  // closed while the port was being tried: nothing left to tell
    SetReport(texts::OPEN_FAILED);
    m_bPortOpen = false;
    framework::AppMessageBox(texts::BOX_NO_PORT, MB_OK);
    return;
  }
  m_bPortOpen = true;
  ++m_nConnection;
  m_cbPorts.EnableWindow(false);
  m_btnConnect.SetText(texts::BUTTON_DISCONNECT);
  SetReport(texts::CONNECTED);
  EnableDeviceButtons(true);
}

// Asks the listener to end and does not wait for it: a driver call that never returns must not
// freeze the window. The device is kept open (the port stays ours, so no other program takes it
// between a disconnect and the next connect) and is closed by the next Open, or at the end.
void CQuorvelDlg::Disconnect() {
  m_port.StopListening();
  m_bPortOpen = false;
  m_cbPorts.EnableWindow(true);
  m_btnConnect.SetText(texts::BUTTON_CONNECT);
  SetReport(texts::WAITING);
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
  const UINT port = SelectedPort();
  if (port == 0) return false;
  if (!OpenPortRetrying(port)) return false;
  return m_port.StartListener();
}

// Opens the port, trying again for a while as long as it is refused the way a re-plugged
// adapter refuses it, or while a listener given up on may still hold it (one that was only
// slow to end closes it within moments; one stuck in a driver call keeps it, and the connect
// then fails as for any port held elsewhere). The window is served meanwhile, and a close
// ends the tries at once.
bool CQuorvelDlg::OpenPortRetrying(UINT port) {
  const ULONGLONG giveUpAt = ::GetTickCount64() + REPLUG_PATIENCE_MS;
  while (!m_port.Open(m_hWnd, port)) {
    const bool mayPass = IsPassingOpenRefusal(m_port.OpenError()) || port == m_port.PortGivenUp();
    if (!mayPass || ::GetTickCount64() >= giveUpAt) return false;
    ServeWindowFor(REPLUG_RETRY_MS);
    if (!IsRunning()) return false;
  }
  return true;
}

// Dispatches this thread's messages for `ms` milliseconds, sleeping until each arrives.
void CQuorvelDlg::ServeWindowFor(DWORD ms) {
  const ULONGLONG until = ::GetTickCount64() + ms;
  for (ULONGLONG now = ::GetTickCount64(); now < until && IsRunning(); now = ::GetTickCount64()) {
    if (!DispatchWaitingMessages()) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(until - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
}

// The panel changes only for a frame the listener took: a refused command leaves it as it was
// (a refused stop must not blank the pressure of a measurement that goes on).
bool CQuorvelDlg::SendCommand(const quorvel::CommandFrame& frame, framework::CButton& button, int view) {
  BeginCommand(button);
  if (!QueueCommand(frame)) return false;
  m_screen.SetView(view);
  return true;
}

// A frame the listener could not take (no listener of this connection, its box up, its lock
// held by a driver call beyond the bound, no room) was never sent: the operator is told which
// step refused it and why.
bool CQuorvelDlg::QueueCommand(const quorvel::CommandFrame& frame) {
  if (m_port.QueueSend(frame.data(), static_cast<UINT>(frame.size()))) return true;
  ShowPortFailureBox({"QueueSend()", m_port.QueueError(), m_port.PortNumber()});
  return false;
}

void CQuorvelDlg::BeginCommand(framework::CButton& button) {
  SetReport(texts::CONNECTED);
  m_bBusy = true;
  button.EnableWindow(false);
}

void CQuorvelDlg::OnStartMeasure() {
  if (IsHandlingClick()) return;
  if (!m_bPortOpen) {
    framework::AppMessageBox(texts::BOX_CONNECT_FIRST, MB_OK | MB_ICONINFORMATION);
    return;
  }
  BeginCommand(m_btnStart);
  // Only a pressure report that arrives after this start acknowledges it.
  m_bPressureSeen = false;
  const StartOutcome outcome = SendStartUntilAcknowledged();
  if (outcome != StartOutcome::Acknowledged) {
    // Given up: a START still waiting for the listener must never inflate the cuff later.
    m_port.WithdrawSend();
  }
  if (outcome != StartOutcome::Acknowledged && outcome != StartOutcome::Refused && IsRunning()) {
    m_screen.SetView(VIEW_IDLE);
    // A start whose retry was refused was not left unanswered: its failure has been shown.
    if (outcome == StartOutcome::Unanswered) SetReport(texts::NO_RESPONSE);
  }
  EndCommand(m_btnStart);
}

// A closed dialog ends its run as soon as this handler returns, so the loop stops there: a
// window that is gone must not start the cuff. If the line went away during the wait (the
// operator disconnected, or it was lost), each attempt left only waits out its time, with no
// line to write to, even where a new connection has been made since: that connection never
// asked for a measurement. The panel turns to the measuring view once, with the first START
// the listener takes. The retry takes the place of a START the listener has not written yet,
// so a listener that was held up writes one START, not two. A refusal of the first START
// leaves the panel untouched (Refused); a refused retry closes the start like an unanswered
// one, its failure shown in place of the no-response report.
CQuorvelDlg::StartOutcome CQuorvelDlg::SendStartUntilAcknowledged() {
  // The attempts belong to the connection the click was made in: one made meanwhile (the
  // operator connected another port during the wait) is not sent a start nobody clicked for it.
  const unsigned connection = m_nConnection;
  for (int attempt = 0; attempt < START_ATTEMPTS && IsRunning(); ++attempt) {
    if (m_bPortOpen && m_nConnection == connection) {
      if (attempt > 0) m_port.WithdrawSend();
      if (!QueueCommand(quorvel::CMD_START)) return attempt == 0 ? StartOutcome::Refused : StartOutcome::NotSent;
      if (attempt == 0) m_screen.SetView(VIEW_MEASURING);
    }
    if (WaitForAck()) return StartOutcome::Acknowledged;
  }
  return StartOutcome::Unanswered;
}

// The button comes back as the connection is now: a line lost during the start's wait has
// disconnected, and then every device button stays disabled.
void CQuorvelDlg::EndCommand(framework::CButton& button) {
  m_bBusy = false;
  button.EnableWindow(m_bPortOpen);
}

void CQuorvelDlg::RunSimpleCommand(const quorvel::CommandFrame& frame, framework::CButton& button,
                                   const char* report) {
  if (IsHandlingClick()) return;
  // Done once the listener has taken the frame; one it could not take has shown its failure.
  if (SendCommand(frame, button, VIEW_IDLE)) SetReport(report);
  EndCommand(button);
}

void CQuorvelDlg::OnStopMeasure() { RunSimpleCommand(quorvel::CMD_STOP, m_btnStop, texts::STOPPED); }
void CQuorvelDlg::OnSensorSleep() { RunSimpleCommand(quorvel::CMD_SLEEP, m_btnSleep, texts::SLEEPING); }
void CQuorvelDlg::OnSensorWake() { RunSimpleCommand(quorvel::CMD_WAKE, m_btnWake, texts::AWAKE); }

// Dispatches this thread's messages until a pressure report arrives, the timer fires or the
// dialog is ended (closed by the operator, or by a fault). Between passes it sleeps until a
// message (posted, sent, input or timer) is there, so the listener's byte notifications, the
// timer and clicks are handled as soon as they arrive; the dialog's keyboard messages go
// through the dialog manager as in the dialog's own run, so Escape closes it here too. Its own
// deadline from the tick count ends it too, should the timer never fire (it could not be set,
// or its message was taken by another loop).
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
    const ULONGLONG now = ::GetTickCount64();
    if (!IsRunning() || now >= deadline) {
      ::KillTimer(m_hWnd, ID_TIMER_ACK);
      return false;
    }
    if (!DispatchWaitingMessages()) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
}

// True when it dispatched anything: the wait then looks at its ends again before sleeping.
bool CQuorvelDlg::DispatchWaitingMessages() {
  bool any = false;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    any = true;
    if (IsRunning() && ::IsDialogMessageW(m_hWnd, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return any;
}

void CQuorvelDlg::OnTimer(UINT_PTR id) {
  Default();
  if (id == ID_TIMER_ACK) {
    m_bAckTimeout = true;
    ::KillTimer(m_hWnd, ID_TIMER_ACK);
  } else if (id == ID_TIMER_LATE_PROBES) {
    OnLateProbeAnswers();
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
  // An error report says nothing new about the pressure: the screen goes on showing what it
  // showed, so the operator can still read the last values; the report pane carries the error,
  // and screen readers are asked to read the screen again so the news reaches them too.
  SetReport(quorvel::ErrorText(report.code));
  m_screen.Announce();
}
