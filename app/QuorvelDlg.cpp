#include "app/QuorvelDlg.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/PortFailureBox.h"
#include "framework/Dpi.h"
#include "framework/Gdi.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortMessages.h"
#include "serial/PortNames.h"

namespace {

constexpr UINT kIndicators[] = {50, 51};

// Placed with the dialog's other bars only while its id is in their range.
static_assert(IDC_STATUS_BAR >= framework::CONTROL_BAR_FIRST && IDC_STATUS_BAR <= framework::CONTROL_BAR_LAST,
              "the status bar's id is outside the range RepositionBars places");

}  // namespace

CQuorvelDlg::CQuorvelDlg(framework::CWnd* parent)
    : CDialogEx(IDD_MAIN, parent),
      m_port(&ShowPortFailureBox),
      m_hIcon(LoadIconA(framework::ModuleInstance(), MAKEINTRESOURCEA(IDI_APP))) {}

CQuorvelDlg::~CQuorvelDlg() {
  // While this object is whole: its handlers may still see the window's last messages.
  DestroyWindow();
}

const framework::MessageMapBase& CQuorvelDlg::GetThisMessageMap() {
  using M = framework::MessageMap<CQuorvelDlg>;
  static const M map(&CDialogEx::GetThisMessageMap(), {
      M::OnMessage(WM_PORT_RXBYTE, &CQuorvelDlg::OnPortByte),
      M::OnMessage(WM_PORT_LINELOST, &CQuorvelDlg::OnPortLineLost),
      M::OnMessage(WM_PORT_LISTENER_END, &CQuorvelDlg::OnPortListenerEnd),
      M::OnMessage(WM_DPICHANGED, &CQuorvelDlg::OnDpiChanged),
      M::OnSysCommand(&CQuorvelDlg::OnSysCommand),
      M::OnPaint(&CQuorvelDlg::OnPaint),
      M::OnTimer(&CQuorvelDlg::OnTimer),
      M::OnQueryDragIcon(&CQuorvelDlg::OnQueryDragIcon),
      M::OnCommand(BN_CLICKED, IDC_CONNECT, &CQuorvelDlg::OnConnect),
      M::OnCommand(BN_CLICKED, IDC_SLEEP, &CQuorvelDlg::OnSensorSleep),
      M::OnCommand(BN_CLICKED, IDC_WAKE, &CQuorvelDlg::OnSensorWake),
      M::OnCommand(BN_CLICKED, IDC_STOP, &CQuorvelDlg::OnStopMeasure),
      M::OnCommand(BN_CLICKED, IDC_START, &CQuorvelDlg::OnStartMeasure),
      M::OnCommand(CBN_DROPDOWN, IDC_PORTS, &CQuorvelDlg::OnPortsDropDown),
  });
  return map;
}

void CQuorvelDlg::DoDataExchange(framework::CControlBinder& bind) {
  CDialogEx::DoDataExchange(bind);
  bind.Control(IDC_PORTS, m_cbPorts);
  bind.Control(IDC_CONNECT, m_btnConnect);
  bind.Control(IDC_SLEEP, m_btnSleep);
  bind.Control(IDC_STOP, m_btnStop);
  bind.Control(IDC_WAKE, m_btnWake);
  bind.Control(IDC_START, m_btnStart);
}

BOOL CQuorvelDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SendMessageA(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  InitMainWindow();
  return TRUE;  // the system sets the focus
}

void CQuorvelDlg::InitMainWindow() {
  // A slow port (a Bluetooth serial port reaching for its device) is waited for here, within
  // a bound, so that it is offered from the start.
  FillPortList(CPortProber::FIRST_LIST_WAIT_MS);
  SelectPort(0);  // nothing chosen yet: the highest port found

  m_btnSleep.EnableWindow(m_bPortOpen);
  m_btnWake.EnableWindow(m_bPortOpen);
  m_btnStop.EnableWindow(m_bPortOpen);
  m_btnStart.EnableWindow(m_bPortOpen);

  m_screen.Create(nullptr, WS_CHILD | WS_VISIBLE, ScreenPlace(), this, IDC_SCREEN);
  m_banner.Fit(m_hWnd, framework::WindowDpi(m_hWnd));

  CreateStatusBar();
  // Nothing is connected yet: the report pane keeps saying so.
  SetReport(quorvel::texts::WAITING);
}

// COM1 to COM9, then every higher port the system lists as a serial device (USB adapters
// often get numbers above 9): each is listed when it opens exactly as connecting opens it (it
// is closed again at once), in number order. The port this program holds (the operator's
// disconnect keeps its device open) is listed without being asked: asked, it would refuse our
// own exclusive open. A port whose answer is late keeps its place until it comes.
void CQuorvelDlg::FillPortList(DWORD waitMs) {
  const UINT held = m_port.HeldPort();
  std::vector<UINT> candidates;
  for (UINT port = FIRST_COM_PORT; port <= LAST_PLAIN_NAME_PORT; ++port) {
    if (port != held) candidates.push_back(port);
  }
  for (UINT port : MappedPortsAboveNine()) {
    if (port != held) candidates.push_back(port);
  }
  ShowPorts(m_portProber.OpenablePorts(candidates, waitMs));
  if (m_portProber.HungProbes() > 0) ::SetTimer(m_hWnd, ID_TIMER_LATE_PROBES, LATE_PROBES_CHECK_MS, nullptr);
}

void CQuorvelDlg::ShowPorts(std::vector<UINT> ports) {
  if (const UINT held = m_port.HeldPort()) ports.push_back(held);
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  m_cbPorts.ResetContent();
  for (UINT port : ports) AddPortEntry(port);
}

// A probe that was late for its list has answered: the list follows, keeping the selection,
// unless the operator has connected (or is connecting, or running a command) meanwhile; the
// answer still counts for the next list. A list that is dropped down is not remade under the
// operator's pointer (the entries would shift and the wrong port could be picked): the timer
// looks again until it has closed.
void CQuorvelDlg::OnLateProbeAnswers() {
  if (m_portProber.TakeLateAnswers()) m_bLateListDue = true;
  if (m_bLateListDue && m_cbPorts.GetDroppedState()) return;
  if (m_portProber.HungProbes() == 0) ::KillTimer(m_hWnd, ID_TIMER_LATE_PROBES);
  const bool changed = std::exchange(m_bLateListDue, false);
  if (!changed || m_bPortOpen || m_bConnecting || m_bBusy) return;
  const UINT selected = SelectedPort();
  ShowPorts(m_portProber.KnownPorts());
  SelectPort(selected);
}

// The entry shows "COM<n>" and carries n: connecting takes the number from the entry, never
// from its text.
void CQuorvelDlg::AddPortEntry(UINT port) {
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", static_cast<int>(port));
  // In number order as added: a sorted list would put "COM10" before "COM2".
  const int index = m_cbPorts.InsertString(-1, name);
  if (index >= 0) m_cbPorts.SetItemData(index, port);
}

UINT CQuorvelDlg::SelectedPort() const {
  const int selected = m_cbPorts.GetCurSel();
  if (selected == CB_ERR) return 0;
  const DWORD_PTR port = m_cbPorts.GetItemData(selected);
  return port == static_cast<DWORD_PTR>(CB_ERR) ? 0 : static_cast<UINT>(port);
}

void CQuorvelDlg::SelectPort(UINT port) {
  const int count = m_cbPorts.GetCount();
  for (int index = 0; index < count; ++index) {
    if (m_cbPorts.GetItemData(index) == port) {
      m_cbPorts.SetCurSel(index);
      return;
    }
  }
  if (count > 0) m_cbPorts.SetCurSel(count - 1);
}

// The operator opens the list: it is made again, so that an adapter plugged in since (or back
// under another number) is offered and one pulled out is not. The selection stays on its port
// while that is still there. While connected the list is disabled and stays as it is; during a
// connect (its retries serve the window) or a command it stays too, as the buttons do: the
// connect goes on with the port it took, and the list must go on showing that one.
void CQuorvelDlg::OnPortsDropDown() {
  if (m_bPortOpen || m_bConnecting || m_bBusy) return;
  const UINT selected = SelectedPort();
  FillPortList(CPortProber::PROBE_TIMEOUT_MS);
  SelectPort(selected);
}

void CQuorvelDlg::CreateStatusBar() {
  m_wndStatus.Create(this, STATUS_BAR_STYLE, STATUS_BAR_ID);
  // The bar's Chinese texts in the dialog's own font, as every other text of the window. The
  // system's status-bar font (Tahoma at 8 points in the classic look, Segoe UI on a Western
  // Windows) reaches Chinese only through font linking, at a size where the CJK faces have no
  // hand-made small bitmaps and their strokes break. The bar takes its height from it.
  m_wndStatus.SendMessageA(WM_SETFONT, static_cast<WPARAM>(SendMessageA(WM_GETFONT)), FALSE);
  m_wndStatus.SetIndicators(kIndicators, 2);
  m_wndStatus.SetPaneText(READY_PANE, quorvel::texts::READY);
  m_wndStatus.SetPaneText(REPORT_PANE, quorvel::texts::WAITING);
  PlaceStatusBar(framework::WindowDpi(m_hWnd));
}

void CQuorvelDlg::OnSysCommand(UINT, LPARAM) { Default(); }

void CQuorvelDlg::OnPaint() {
  if (!IsIconic(m_hWnd)) {
    Default();  // the dialog's own painting
    return;
  }
  framework::CPaintDC dc(m_hWnd);
  SendMessageA(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.Get()), 0);
  RECT client{};
  GetClientRect(&client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc.Get(), x, y, m_hIcon);
}

HCURSOR CQuorvelDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
