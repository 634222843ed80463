// CQuorvelDlg: the main dialog. It lists the serial ports that can be opened, places the
// pressure screen over its placeholder, builds the two-pane status bar (pane 1 is the
// report pane) and routes the buttons and the port's received bytes to its handlers.
//
// Tests drive it in-process: Create() it modelessly (or DoModal() with a thread timer acting
// inside the modal loop), click with WM_COMMAND/BN_CLICKED, and read its state through the
// const accessors below and the controls' windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/Banner.h"
#include "display/BPScreenWnd.h"
#include "framework/Controls.h"
#include "framework/DialogEx.h"
#include "framework/StatusBar.h"
#include "protocol/Frame.h"
#include "protocol/FrameAssembler.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortProbe.h"
#include "serial/SerialPort.h"

class CQuorvelDlg : public framework::CDialogEx {
 public:
  static constexpr UINT STATUS_BAR_STYLE = 0x50008200;  // visible child, bottom, border on top
  static constexpr UINT STATUS_BAR_ID = IDC_STATUS_BAR;
  static constexpr int READY_PANE = STATUS_PANE_READY;
  static constexpr int REPORT_PANE = STATUS_PANE_REPORT;
  static constexpr UINT_PTR ID_TIMER_ACK = 1;
  // While a port's probe is late for its list: looks for its answer this often.
  static constexpr UINT_PTR ID_TIMER_LATE_PROBES = 2;
  static constexpr UINT LATE_PROBES_CHECK_MS = 250;

  explicit CQuorvelDlg(framework::CWnd* parent = nullptr);
  ~CQuorvelDlg() override;

  static const framework::MessageMapBase& GetThisMessageMap();
  const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  const framework::CStatusBar& StatusBar() const { return m_wndStatus; }
  const CBPScreenWnd& Screen() const { return m_screen; }
  bool IsPortOpen() const { return m_bPortOpen; }
  bool IsListening() const { return m_port.IsListening(); }
  const CSerialPort& Port() const { return m_port; }
  bool IsBusy() const { return m_bBusy; }
  bool PressureSeen() const { return m_bPressureSeen; }
  HICON Icon() const { return m_hIcon; }

 protected:
  void DoDataExchange(framework::CControlBinder& bind) override;
  BOOL OnInitDialog() override;

 private:
  void InitMainWindow();
  // The pressure screen's place: over its placeholder, as the dialog lays it out now.
  RECT ScreenPlace() const;
  void FillPortList(DWORD waitMs);
  void ShowPorts(std::vector<UINT> ports);
  void OnLateProbeAnswers();
  void AddPortEntry(UINT port);
  // The port number of the selected entry; 0 when nothing is selected.
  UINT SelectedPort() const;
  // Selects the entry of `port`; when it is not listed, the highest port (the last entry).
  void SelectPort(UINT port);
  void CreateStatusBar();
  void PlaceStatusBar(int dpi);
  void SetReport(const char* text) { m_wndStatus.SetPaneText(REPORT_PANE, text); }

  LRESULT OnPortByte(WPARAM byte, LPARAM port);
  LRESULT OnPortLineLost(WPARAM unused, LPARAM port);
  LRESULT OnPortListenerEnd(WPARAM unused, LPARAM port);
  LRESULT OnDpiChanged(WPARAM dpi, LPARAM suggestedRect);
  void OnSysCommand(UINT command, LPARAM data);
  void OnPaint();
  void OnPortsDropDown();
  void OnTimer(UINT_PTR id);
  HCURSOR OnQueryDragIcon();
  void OnConnect();
  void OnSensorSleep();
  void OnSensorWake();
  void OnStopMeasure();
  void OnStartMeasure();

  // Connection and command steps the handlers share.
  void Connect();
  bool IsHandlingClick() const;
  bool OpenSelectedPort();
  bool OpenPortRetrying(UINT port);
  void ServeWindowFor(DWORD ms);
  void Disconnect();
  void EnableDeviceButtons(bool enable);
  // Report pane, busy mark, the command's own button disabled.
  void BeginCommand(framework::CButton& button);
  // False when the frame could not be queued (its failure has been shown; the panel is as it
  // was). Otherwise the screen shows `view`.
  bool SendCommand(const quorvel::CommandFrame& frame, framework::CButton& button, int view);
  bool QueueCommand(const quorvel::CommandFrame& frame);
  // Busy mark cleared; the command's own button enabled again if still connected.
  void EndCommand(framework::CButton& button);
  // Stop, sleep and wake: send, report success once queued (a frame not queued reports its
  // failure instead), end the command.
  void RunSimpleCommand(const quorvel::CommandFrame& frame, framework::CButton& button, const char* report);
  // Refused: the first START was refused (nothing sent, the panel untouched); NotSent: the
  // retry was.
  enum class StartOutcome { Acknowledged, Unanswered, Refused, NotSent };
  StartOutcome SendStartUntilAcknowledged();
  bool WaitForAck();
  bool DispatchWaitingMessages();
  void OnReport(const quorvel::PressureReport& report);
  void OnReport(const quorvel::ResultReport& report);
  void OnReport(const quorvel::ErrorReport& report);

  framework::CStatusBar m_wndStatus;
  CSerialPort m_port;
  CBPScreenWnd m_screen;
  bool m_bPortOpen = false;
  bool m_bAckTimeout = false;
  bool m_bPressureSeen = false;
  // A command handler is running: commands meanwhile are ignored.
  bool m_bBusy = false;
  // A connect or disconnect is running: connect and command clicks meanwhile are ignored.
  bool m_bConnecting = false;
  // Counts the connections made: a start's attempts go only to the one it was clicked in.
  unsigned m_nConnection = 0;
  // A late probe's answer changed the list while it was dropped down: shown once it closes.
  bool m_bLateListDue = false;
  quorvel::CFrameAssembler m_assembler;
  uint16_t m_nSystolic = 0;
  uint16_t m_nDiastolic = 0;
  uint16_t m_nArrhythmia = 0;
  uint16_t m_nPulse = 0;
  HICON m_hIcon = nullptr;
  framework::CComboBox m_cbPorts;
  framework::CButton m_btnConnect;
  framework::CButton m_btnSleep;
  framework::CButton m_btnStop;
  framework::CButton m_btnWake;
  framework::CButton m_btnStart;
  CPortProber m_portProber;
  quorvel::CBanner m_banner;
};
