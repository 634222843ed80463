// CSerialPort and its listener under Wine, against the simulated module on COM6..COM9.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "ImportPatch.h"
#include "MessageRecorder.h"
#include "ModuleSim.h"
#include "PortFaults.h"
#include "SerialTestSupport.h"
#include "UnixProcess.h"
#include "WinSupport.h"
#include "app/PortFailureBox.h"
#include "protocol/Frame.h"
#include "serial/PortNames.h"

using namespace quorvel::winsupport;

namespace {

constexpr DWORD LOG_TIMEOUT_MS = 5000;
constexpr DWORD THREAD_END_TIMEOUT_MS = 5000;
constexpr DWORD STREAM_TIMEOUT_MS = 10000;

const BYTE* Bytes(const quorvel::CommandFrame& frame) { return frame.data(); }

std::vector<uint8_t> AsVector(const quorvel::CommandFrame& frame) { return {frame.begin(), frame.end()}; }

bool HandleIsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Pumps this thread's messages until `thread` has ended; its exit code then.
bool WaitForThreadEnd(HANDLE thread, DWORD& exitCode) {
  if (!PumpUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, THREAD_END_TIMEOUT_MS)) {
    return false;
  }
  return GetExitCodeThread(thread, &exitCode) != FALSE;
}

std::vector<SimLogLine> LinesOf(const std::vector<SimLogLine>& log, const std::string& kind) {
  std::vector<SimLogLine> lines;
  for (const SimLogLine& line : log) {
    if (line.kind == kind) lines.push_back(line);
  }
  return lines;
}

// A port whose failures come up in the dialog's box, as the program's own do.
std::unique_ptr<CSerialPort> MakePort() { return std::make_unique<CSerialPort>(&ShowPortFailureBox); }

class SerialPortTest : public ::testing::Test {
 protected:
  // Starts the module on `com`, opens the port on it and starts the listener.
  void Connect(unsigned com, const std::string& simArgs = "") {
    ASSERT_TRUE(m_sim.Start(com, simArgs)) << m_sim.Failure();
    ASSERT_TRUE(m_port->Open(m_window.Handle(), com));
    ASSERT_TRUE(m_port->StartListener());
  }

  bool WaitForRx(std::size_t count) const {
    return m_sim.WaitForLog([&](const auto& log) { return CountLines(log, "rx") >= count; }, LOG_TIMEOUT_MS);
  }

  std::size_t ReceivedBytes() const { return m_window.Count(WM_PORT_RXBYTE); }

  CBoxRecorder m_boxes;
  CMessageRecorder m_window;
  CModuleSim m_sim;
  std::unique_ptr<CSerialPort> m_port = MakePort();
};

TEST_F(SerialPortTest, OpenConfiguresTheLineAndShowsNothing) {
  ASSERT_TRUE(m_sim.Start(6)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  const CSerialPortProbe probe(*m_port);
  const HANDLE device = probe.Device();
  ASSERT_NE(device, nullptr);

  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(device, &dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));

  COMMTIMEOUTS timeouts = {};
  ASSERT_TRUE(GetCommTimeouts(device, &timeouts));
  for (DWORD value : {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                      timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                      timeouts.WriteTotalTimeoutConstant}) {
    EXPECT_EQ(value, 1000u);
  }
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(device, &mask));
  EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR | EV_RXFLAG));

  EXPECT_EQ(probe.Listener(), nullptr) << "opening started a listener";
  EXPECT_FALSE(m_port->IsListening());
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// The listener waits for stop, a line event and send, in that order (the lowest wins): three
// events of its own, made when it starts, with no request yet.
TEST_F(SerialPortTest, ListenerWaitsForStopLineEventAndSendInThatOrder) {
  ASSERT_TRUE(m_sim.Start(6, "--silent")) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  ASSERT_TRUE(m_port->StartListener());
  const CSerialPortProbe probe(*m_port);
  ASSERT_NE(probe.Listener(), nullptr);
  const CPortListenerProbe listener(*probe.Listener());
  EXPECT_EQ(listener.WaitSet(0), listener.StopEvent());
  EXPECT_EQ(listener.WaitSet(1), listener.LineEvent());
  EXPECT_EQ(listener.WaitSet(2), listener.SendEvent());
  for (HANDLE event : {listener.StopEvent(), listener.SendEvent()}) {
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(Signalled(event));
  }
  ASSERT_NE(listener.LineEvent(), nullptr);
  EXPECT_NE(listener.LineEvent(), listener.StopEvent());
  EXPECT_NE(listener.LineEvent(), listener.SendEvent());
  EXPECT_NE(listener.StopEvent(), listener.SendEvent());
  EXPECT_TRUE(PumpUntil([&] { return m_port->IsListening(); }, THREAD_END_TIMEOUT_MS));
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A port with no device attached (COM12: its link, if any, leads to the placeholder).
TEST_F(SerialPortTest, PortThatCannotBeOpenedFailsSilentlyAndReleasesTheOldDevice) {
  ASSERT_TRUE(m_sim.Start(6)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  const HANDLE former = CSerialPortProbe(*m_port).Device();
  EXPECT_FALSE(m_port->Open(m_window.Handle(), 12));
  EXPECT_EQ(CSerialPortProbe(*m_port).Device(), nullptr);
  EXPECT_FALSE(HandleIsOpen(former)) << "the device opened before is still held";
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// Exclusive use: while any handle holds the port, every other open is refused as on Windows;
// the port is free again once that handle is closed.
TEST_F(SerialPortTest, PortHeldElsewhereCannotBeOpenedAndShowsNothing) {
  ASSERT_TRUE(m_sim.Start(7)) << m_sim.Failure();
  CPortHolder holder;
  ASSERT_TRUE(holder.Open(7)) << holder.OpenError();
  CPortHolder second;
  EXPECT_FALSE(second.Open(7));
  EXPECT_EQ(second.OpenError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(m_port->Open(m_window.Handle(), 7));
  EXPECT_EQ(CSerialPortProbe(*m_port).Device(), nullptr);
  EXPECT_EQ(m_boxes.FailureCount(), 0u);

  holder.Close();
  EXPECT_TRUE(m_port->Open(m_window.Handle(), 7)) << "the port stays held after its holder closed it";
  EXPECT_FALSE(second.Open(7)) << "the port object holds it now";
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// What the dialog's port list relies on: a port opens exactly while a device is attached to it.
TEST_F(SerialPortTest, PortsWithoutADeviceDoNotOpen) {
  for (unsigned com = 1; com <= 9; ++com) {
    ASSERT_FALSE(ComPortAttached(com)) << "COM" << com << " must have no device for this test";
    CPortHolder probe;
    EXPECT_FALSE(probe.Open(com)) << "COM" << com;
  }
  EXPECT_FALSE(m_port->Open(m_window.Handle(), 8));
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << "an absent port is no configuration failure";

  ASSERT_TRUE(m_sim.Start(8)) << m_sim.Failure();
  CPortHolder attached;
  EXPECT_TRUE(attached.Open(8)) << attached.OpenError();
  attached.Close();
  ASSERT_TRUE(m_sim.Stop());
  CPortHolder detached;
  EXPECT_FALSE(detached.Open(8)) << "COM8 opens after its device was detached";
}

// The stop and send requests of one connection end with its listener: the next connection's
// listener starts with neither, and listens. A send after the stop is refused (it would never
// be written, yet a command queued counts as done).
TEST_F(SerialPortTest, ReopenClosesTheDeviceAndLeavesNoRequestForTheNextListener) {
  ASSERT_TRUE(m_sim.Start(6, "--silent")) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  ASSERT_TRUE(m_port->StartListener());
  const CSerialPortProbe probe(*m_port);
  m_port->StopListening();
  EXPECT_FALSE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_EQ(m_port->QueueError(), static_cast<DWORD>(ERROR_NOT_READY));

  const HANDLE former = probe.Device();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  // Had the first handle stayed open, the new one would have a value of its own.
  EXPECT_TRUE(probe.Device() == former || !HandleIsOpen(former));
  EXPECT_EQ(probe.Listener(), nullptr) << "the earlier listener outlived the reopen";
  ASSERT_TRUE(m_port->StartListener());
  const CPortListenerProbe listener(*probe.Listener());
  EXPECT_FALSE(Signalled(listener.StopEvent()));
  EXPECT_FALSE(Signalled(listener.SendEvent()));
  EXPECT_TRUE(PumpUntil([&] { return m_port->IsListening(); }, THREAD_END_TIMEOUT_MS));
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// Each queued command reaches the module once: a wake of the listener left over after its
// frame was written (a command queued while the listener was between its wake and its write)
// writes nothing again.
TEST_F(SerialPortTest, ModuleReceivesExactlyTheQueuedCommands) {
  Connect(6);
  const HANDLE sendEvent = CPortListenerProbe(*CSerialPortProbe(*m_port).Listener()).SendEvent();
  struct Case {
    const quorvel::CommandFrame& frame;
    const char* label;
  };
  const Case cases[] = {{quorvel::CMD_STOP, "STOP"},
                        {quorvel::CMD_SLEEP, "SLEEP"},
                        {quorvel::CMD_WAKE, "WAKE"},
                        {quorvel::CMD_START, "START"}};
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SetEvent(sendEvent);
    ASSERT_TRUE(PumpUntil([&] { return !Signalled(sendEvent); }, LOG_TIMEOUT_MS)) << "the listener slept on";
    ASSERT_TRUE(m_port->QueueSend(Bytes(c.frame), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(WaitForRx(++sent)) << c.label;
  }
  PumpFor(200);  // a frame written again would follow at once
  m_port.reset();
  ASSERT_TRUE(m_sim.Stop());
  const auto log = m_sim.Log();
  const auto received = LinesOf(log, "rx");
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].label, cases[i].label);
    EXPECT_EQ(received[i].bytes, AsVector(cases[i].frame)) << cases[i].label;
  }
  EXPECT_EQ(CountLines(log, "rx-bad"), 0u);
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// While the listener is held in its flag notification, two frames arrive; they are then
// delivered as one WM_PORT_RXFLAG and fourteen WM_PORT_RXBYTE, and the stream goes on in order.
TEST_F(SerialPortTest, ReceivedBytesReachTheWindowInOrderAfterTheirFlag) {
  Connect(7);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(WaitWithoutPumping(SentMessageWaiting, STREAM_TIMEOUT_MS));
  ASSERT_TRUE(WaitWithoutPumping([&] { return CountLines(m_sim.Log(), "tx") >= 2; }, STREAM_TIMEOUT_MS));

  constexpr std::size_t TWO_FRAMES = 14;
  ASSERT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 70; }, STREAM_TIMEOUT_MS));
  m_port.reset();
  ASSERT_TRUE(m_sim.Stop());

  const auto& messages = m_window.Messages();
  ASSERT_GT(messages.size(), TWO_FRAMES);
  EXPECT_EQ(messages[0].message, WM_PORT_RXFLAG);
  for (std::size_t i = 1; i <= TWO_FRAMES; ++i) EXPECT_EQ(messages[i].message, WM_PORT_RXBYTE) << i;
  for (const RecordedMessage& m : messages) {
    EXPECT_TRUE(m.message == WM_PORT_RXFLAG || m.message == WM_PORT_RXBYTE) << m.message;
    if (m.message == WM_PORT_RXFLAG) {
      EXPECT_EQ(m.wParam, 0u);
    }
    EXPECT_EQ(m.lParam, 7);
  }
  const std::vector<uint8_t> sent = JoinBytes(m_sim.Log(), "tx");
  const std::vector<uint8_t> received = m_window.Bytes(WM_PORT_RXBYTE);
  ASSERT_LE(received.size(), sent.size());
  EXPECT_EQ(HexText(received), HexText({sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(received.size())}));
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A send made while no listener runs for the connection is refused, and no later listener
// writes it.
TEST_F(SerialPortTest, SendWithoutListenerIsNeverWritten) {
  ASSERT_TRUE(m_sim.Start(8)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 8));
  EXPECT_FALSE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));

  ASSERT_TRUE(m_port->Open(m_window.Handle(), 8));
  EXPECT_FALSE(m_port->QueueSend(Bytes(quorvel::CMD_SLEEP), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(m_port->StartListener());
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(WaitForRx(1));
  m_port.reset();
  ASSERT_TRUE(m_sim.Stop());
  const auto received = LinesOf(m_sim.Log(), "rx");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].label, "STOP");
}

TEST_F(SerialPortTest, QueueSendRefusesEmptyAndOversizedSendsAndWritesNothing) {
  const std::vector<BYTE> big(1000, 0x55);
  EXPECT_FALSE(m_port->QueueSend(big.data(), 5)) << "nothing is queued before Open";
  Connect(8);
  for (UINT count : {0u, 513u, 1000u}) EXPECT_FALSE(m_port->QueueSend(big.data(), count)) << count;
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_WAKE), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(WaitForRx(1));
  m_port.reset();
  ASSERT_TRUE(m_sim.Stop());
  const auto log = m_sim.Log();
  EXPECT_EQ(CountLines(log, "rx"), 1u);
  EXPECT_EQ(CountLines(log, "rx", "WAKE"), 1u);
  EXPECT_EQ(CountLines(log, "rx-bad"), 0u);
}

TEST_F(SerialPortTest, StopAndSendTogetherEndTheListenerWithoutWriting) {
  Connect(9);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  // The listener is held in a notification to this thread while both requests are made.
  ASSERT_TRUE(WaitWithoutPumping(SentMessageWaiting, STREAM_TIMEOUT_MS));
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  m_port->StopListening();

  DWORD exitCode = 0;
  ASSERT_TRUE(WaitForThreadEnd(CSerialPortProbe(*m_port).ListenerThread(), exitCode));
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  EXPECT_FALSE(m_port->IsListening());
  ASSERT_TRUE(m_sim.Stop());
  const auto log = m_sim.Log();
  EXPECT_EQ(CountLines(log, "rx", "START"), 1u);
  EXPECT_EQ(CountLines(log, "rx", "STOP"), 0u);
}

TEST_F(SerialPortTest, DestructionDuringAFloodReturns) {
  Connect(6, "--flood --duration 30");
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 200; }, STREAM_TIMEOUT_MS));
  // Destroyed while the listener waits in a notification to this very thread.
  ASSERT_TRUE(WaitWithoutPumping(SentMessageWaiting, STREAM_TIMEOUT_MS));
  const HANDLE thread = CSerialPortProbe(*m_port).ListenerThread();
  HANDLE listener = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &listener, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  {
    CWatchdog bound(20000, "port destruction during a flood");
    m_port.reset();
  }
  EXPECT_EQ(WaitForSingleObject(listener, THREAD_END_TIMEOUT_MS), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(listener, &exitCode));
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  CloseHandle(listener);
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// The module disappears while it streams: the owner hears of it first, then one box naming the
// call that failed (the device no longer answers), then the listener ends and posts its end;
// handed that, the port closes the device, and nothing polls the vanished line. Connecting
// again works once the module is back.
TEST_F(SerialPortTest, ModuleVanishingMidStreamIsToldShownOnceAndItsDeviceClosed) {
  Connect(9);
  std::size_t boxesWhenTold = 99;
  m_window.SetObserver([&](const RecordedMessage& message) {
    if (message.message == WM_PORT_LINELOST) boxesWhenTold = m_boxes.FailureCount();
    if (message.message == WM_PORT_LISTENER_END) m_port->CloseLostLine();  // as the dialog does
  });
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), CSerialPortProbe(*m_port).ListenerThread(), GetCurrentProcess(),
                              &thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 14; }, STREAM_TIMEOUT_MS));
  ASSERT_TRUE(m_sim.Stop());
  ASSERT_TRUE(PumpUntil([&] { return m_window.Count(WM_PORT_LISTENER_END) >= 1; }, STREAM_TIMEOUT_MS));
  DWORD exitCode = 0;
  EXPECT_EQ(WaitForSingleObject(thread, THREAD_END_TIMEOUT_MS), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  CloseHandle(thread);
  EXPECT_EQ(boxesWhenTold, 0u) << "the box came before the owner heard of the loss";
  EXPECT_EQ(CSerialPortProbe(*m_port).Device(), nullptr) << "the lost line's device is still open";
  EXPECT_FALSE(m_port->IsListening());

  PumpFor(300);
  const double cpuBefore = UnixProcessCpuSeconds();
  PumpFor(1000);
  if (UnderWine()) {
    EXPECT_LT(UnixProcessCpuSeconds() - cpuBefore, 0.2) << "something keeps polling the lost line";
  }
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  const std::string first = m_boxes.Failures()[0];
  EXPECT_EQ(m_boxes.FailureCaptions()[0], "Application Error");
  EXPECT_TRUE(first.rfind("WARNING:  ClearCommError() Failed", 0) == 0 ||
              first.rfind("WARNING:  ReadFile() Failed", 0) == 0 ||
              first.rfind("WARNING:  GetOverlappedResults() in ReadFile() Failed", 0) == 0 ||
              first.rfind("WARNING:  WaitCommEvent() Failed", 0) == 0)
      << first;
  EXPECT_NE(first.find("\nPort: 9\n"), std::string::npos) << first;
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
  EXPECT_EQ(m_window.Count(WM_PORT_LISTENER_END), 1u);

  CModuleSim again;
  ASSERT_TRUE(again.Start(9)) << again.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 9));
  ASSERT_TRUE(m_port->StartListener());
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_SLEEP), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_TRUE(again.WaitForLog([](const auto& log) { return CountLines(log, "rx", "SLEEP") == 1; }, LOG_TIMEOUT_MS));
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
}

// Whatever a port's link leads to, if nothing is there the port does not open (Wine would
// otherwise open a stand-in device that answers no serial request); once the device is back
// under the same name, it opens again.
class AbsentDeviceTest : public SerialPortTest {
 protected:
  static constexpr unsigned COM = 5;
  void SetUp() override {
    m_dir = MakeTempDir("absent");
    ASSERT_FALSE(m_dir.empty());
    ASSERT_FALSE(ComPortAttached(COM)) << "COM5 must have no device for this test";
  }
  void TearDown() override { EXPECT_TRUE(PointComLinkAt(COM, COM_PLACEHOLDER_TARGET)); }

  void ExpectAbsent(const std::string& what) {
    CPortHolder holder;
    EXPECT_FALSE(holder.Open(COM)) << what << ": opened";
    EXPECT_TRUE(holder.OpenError() == ERROR_FILE_NOT_FOUND || holder.OpenError() == ERROR_PATH_NOT_FOUND)
        << what << ": error " << holder.OpenError();
    EXPECT_FALSE(m_port->Open(m_window.Handle(), COM)) << what;
    EXPECT_EQ(m_boxes.FailureCount(), 0u) << what;
  }

  std::string m_dir;
};

TEST_F(AbsentDeviceTest, PortLeadingNowhereStaysAbsentUntilItsDeviceIsBack) {
  const std::string adapter = m_dir + "/ttyUSB0";  // an adapter's name while it is out
  const std::string byId = m_dir + "/by-id";       // a link to a link that leads nowhere
  ASSERT_TRUE(RunUnixShell("ln -s '" + m_dir + "/gone' '" + byId + "'"));
  const struct {
    const char* what;
    std::string target;
  } cases[] = {{"a missing device path", adapter},
               {"a link leading nowhere", byId},
               {"a pty that has gone", "/dev/pts/99999"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(PointComLinkAt(COM, c.target)) << c.what;
    ExpectAbsent(c.what);
  }
  ASSERT_TRUE(RunUnixShell("rm -f '" + ComLinkPath(COM) + "'"));
  ExpectAbsent("no link at all");

  // The adapter comes back under its name (here: the simulated module's line).
  ASSERT_TRUE(m_sim.Start(9)) << m_sim.Failure();
  ASSERT_TRUE(PointComLinkAt(COM, adapter));
  ExpectAbsent("before the adapter is back");
  ASSERT_TRUE(RunUnixShell("ln -s '" + ComLinkPath(9) + "' '" + adapter + "'"));
  ASSERT_TRUE(m_port->Open(m_window.Handle(), COM));
  ASSERT_TRUE(m_port->StartListener());
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_WAKE), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "WAKE") == 1; }, LOG_TIMEOUT_MS));
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
  m_port.reset();
}

// One failure that passes: one box naming the call, the line still watched, and what follows
// still gets through (a failed write loses that frame only). The device still answers, so
// codes that often come with a pulled adapter pass too.
struct PassingFailure {
  PortOp op;
  const char* shown;
  DWORD code = ERROR_CRC;
};

void PrintTo(const PassingFailure& c, std::ostream* out) { *out << c.shown; }

class PassingFailureTest : public SerialPortTest, public ::testing::WithParamInterface<PassingFailure> {};

TEST_P(PassingFailureTest, ShowsOneBoxAndTheLineCarriesOn) {
  const PassingFailure& c = GetParam();
  CFaultInjector faults;
  Connect(6);
  faults.Fail(c.op, c.code);
  if (c.op == PortOp::Write) {
    ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_WAKE), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1; }, STREAM_TIMEOUT_MS));
    ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_SLEEP), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "SLEEP") == 1; }, LOG_TIMEOUT_MS));
    EXPECT_EQ(CountLines(m_sim.Log(), "rx", "WAKE"), 0u) << "the failed frame was written after all";
  } else {
    ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1; }, STREAM_TIMEOUT_MS)) << "nothing failed";
    const std::size_t atTheBox = ReceivedBytes();
    EXPECT_TRUE(PumpUntil([&] { return ReceivedBytes() >= atTheBox + 28; }, STREAM_TIMEOUT_MS))
        << "the line went deaf after one failure";
  }
  EXPECT_EQ(faults.Injected(), 1);
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  const std::string expected = std::string("WARNING:  ") + c.shown + " Failed with the following error: \n";
  EXPECT_EQ(m_boxes.Failures()[0].rfind(expected, 0), 0u) << m_boxes.Failures()[0];
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 0u);
  EXPECT_TRUE(m_port->IsListening());
}

INSTANTIATE_TEST_SUITE_P(EachOperation, PassingFailureTest,
                         ::testing::Values(PassingFailure{PortOp::LineWait, "WaitCommEvent()"},
                                           PassingFailure{PortOp::Status, "ClearCommError()"},
                                           PassingFailure{PortOp::Mask, "GetCommMask()"},
                                           PassingFailure{PortOp::Read, "ReadFile()"},
                                           PassingFailure{PortOp::Write, "WriteFile()"},
                                           PassingFailure{PortOp::LineWaitCompletion, "WaitCommEvent()",
                                                          ERROR_OPERATION_ABORTED},
                                           PassingFailure{PortOp::Status, "ClearCommError()", ERROR_ACCESS_DENIED},
                                           PassingFailure{PortOp::Read, "ReadFile()", ERROR_GEN_FAILURE},
                                           PassingFailure{PortOp::Write, "WriteFile()", ERROR_OPERATION_ABORTED}),
                         [](const auto& param) {
                           const std::string name = param.param.shown;
                           const std::string call = name.substr(0, name.find('('));
                           return param.param.code == ERROR_CRC ? call : call + "_" + std::to_string(param.param.code);
                         });

// An ended line-event wait whose record still reads "incomplete" for a moment (its event set
// before its outcome landed) is looked at again: no box, and the line carries on. One that
// stays incomplete is a failure like any other.
TEST_F(SerialPortTest, AnEndedWaitStillIncompleteIsLookedAtAgainForAMoment) {
  const struct {
    const char* name;
    int times;
    bool fails;
  } cases[] = {{"for a moment", 1, false}, {"for good", CFaultInjector::ALWAYS, true}};
  unsigned com = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFaultInjector faults;
    Connect(com++);
    faults.Fail(PortOp::LineWaitCompletion, ERROR_IO_INCOMPLETE, c.times);
    const std::size_t before = ReceivedBytes();
    ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(PumpUntil([&] { return faults.Injected() >= 1; }, STREAM_TIMEOUT_MS)) << "no line event ended";
    if (c.fails) {
      ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1; }, STREAM_TIMEOUT_MS)) << "nothing failed";
      faults.Clear();
      for (const std::string& text : m_boxes.Failures()) {
        EXPECT_EQ(text.rfind("WARNING:  WaitCommEvent() Failed", 0), 0u) << text;
      }
    } else {
      EXPECT_TRUE(PumpUntil([&] { return ReceivedBytes() >= before + 28; }, STREAM_TIMEOUT_MS)) << "the line went deaf";
      EXPECT_EQ(faults.Injected(), 1);
      EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
    }
    m_boxes.ClearFailures();
    m_port = MakePort();
    m_sim.Stop();
  }
}

// A driver that reports a read or a write pending although it is already done (or that goes
// pending and completes), and whose record, once its event is set, still reads "incomplete"
// the first time it is asked: as the line-event wait's record was seen to do under a loaded
// Wine. The system's calls are patched in this executable's import table, for the first
// transfer on the port's device only.
class CIncompleteOnce {
 public:
  // The device last: until then every call goes through untouched.
  CIncompleteOnce(HANDLE device, const char* start)
      : m_start("kernel32.dll", start, StandIn(start)),
        m_result("kernel32.dll", "GetOverlappedResult", reinterpret_cast<void*>(&Result)) {
    s_record = nullptr;
    s_answered = 0;
    s_armed = true;
    s_device = device;
  }
  ~CIncompleteOnce() { s_device = nullptr; }
  CIncompleteOnce(const CIncompleteOnce&) = delete;
  CIncompleteOnce& operator=(const CIncompleteOnce&) = delete;

  bool Patched() const { return m_start.Patched() && m_result.Patched() && s_read && s_write && s_result; }
  // How often a record read "incomplete" after its event was set.
  int Answered() const { return s_answered.load(); }

 private:
  // Finds the system's calls before any of them is replaced.
  static void* StandIn(const char* start) {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    s_read = reinterpret_cast<decltype(&ReadFile)>(reinterpret_cast<void*>(GetProcAddress(kernel, "ReadFile")));
    s_write = reinterpret_cast<decltype(&WriteFile)>(reinterpret_cast<void*>(GetProcAddress(kernel, "WriteFile")));
    s_result = reinterpret_cast<decltype(&GetOverlappedResult)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetOverlappedResult")));
    return std::strcmp(start, "ReadFile") == 0 ? reinterpret_cast<void*>(&Read) : reinterpret_cast<void*>(&Write);
  }
  static BOOL WINAPI Read(HANDLE file, void* buffer, DWORD count, DWORD* done, OVERLAPPED* record) {
    return Pending(file, record, s_read(file, buffer, count, done, record));
  }
  static BOOL WINAPI Write(HANDLE file, const void* bytes, DWORD count, DWORD* done, OVERLAPPED* record) {
    return Pending(file, record, s_write(file, bytes, count, done, record));
  }
  // A transfer done at once has its outcome in its record; its event is set as for one that
  // went pending and completed.
  static BOOL Pending(HANDLE file, OVERLAPPED* record, BOOL done) {
    if (file != s_device.load() || record == nullptr) return done;
    if (!done && GetLastError() != ERROR_IO_PENDING) return done;
    if (!s_armed.exchange(false)) return done;
    if (done) SetEvent(record->hEvent);
    s_record = record;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  static BOOL WINAPI Result(HANDLE file, OVERLAPPED* record, DWORD* transferred, BOOL wait) {
    OVERLAPPED* expected = record;
    if (record != nullptr && !wait && WaitForSingleObject(record->hEvent, 0) == WAIT_OBJECT_0 &&
        s_record.compare_exchange_strong(expected, nullptr)) {
      ++s_answered;
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    return s_result(file, record, transferred, wait);
  }

  static inline decltype(&ReadFile) s_read = nullptr;
  static inline decltype(&WriteFile) s_write = nullptr;
  static inline decltype(&GetOverlappedResult) s_result = nullptr;
  static inline std::atomic<HANDLE> s_device{nullptr};
  static inline std::atomic<OVERLAPPED*> s_record{nullptr};
  static inline std::atomic<bool> s_armed{false};
  static inline std::atomic<int> s_answered{0};

  CImportPatch m_start;
  CImportPatch m_result;
};

// A read or a write whose ended record reads "incomplete" for a moment is looked at again, as
// the line-event wait is: no box, a written frame reaches the module once, a read byte reaches
// the window, and the line carries on.
TEST_F(SerialPortTest, AnEndedReadOrWriteStillIncompleteIsLookedAtAgainForAMoment) {
  unsigned com = 6;
  // The START's write, then the first read of the stream it starts.
  for (const char* start : {"WriteFile", "ReadFile"}) {
    SCOPED_TRACE(start);
    Connect(com++);
    {
      const CIncompleteOnce incomplete(CSerialPortProbe(*m_port).Device(), start);
      ASSERT_TRUE(incomplete.Patched());
      ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
      ASSERT_TRUE(PumpUntil([&] { return incomplete.Answered() >= 1; }, STREAM_TIMEOUT_MS))
          << "no completion of a " << start << " was asked";
      EXPECT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 28; }, STREAM_TIMEOUT_MS)) << "the line went deaf";
      EXPECT_EQ(incomplete.Answered(), 1);
    }
    PumpFor(300);  // a frame written twice would follow at once
    m_port.reset();
    ASSERT_TRUE(m_sim.Stop());
    const auto log = m_sim.Log();
    EXPECT_EQ(CountLines(log, "rx", "START"), 1u);
    EXPECT_EQ(CountLines(log, "rx-bad"), 0u);
    // Every byte read was handed on, the one whose record read "incomplete" too.
    const std::vector<uint8_t> sent = JoinBytes(log, "tx");
    const std::vector<uint8_t> received = m_window.Bytes(WM_PORT_RXBYTE);
    ASSERT_LE(received.size(), sent.size());
    EXPECT_EQ(HexText(received), HexText({sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(received.size())}));
    EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
    m_boxes.ClearFailures();
    m_window.Clear();
    m_port = MakePort();
  }
}

// The same operation failing again and again while the device still answers when asked:
// three boxes, then the line counts as lost: one notice, no more boxes, and the listener ends.
TEST_F(SerialPortTest, RepeatedFailureLosesTheLineAfterThreeBoxes) {
  CFaultInjector faults;
  Connect(7);
  faults.Fail(PortOp::Read, ERROR_CRC, CFaultInjector::ALWAYS);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return m_window.Count(WM_PORT_LINELOST) >= 1; }, STREAM_TIMEOUT_MS));
  PumpFor(500);  // the module keeps streaming
  EXPECT_EQ(m_boxes.FailureCount(), CLineHealth::LOST_AFTER_FAILURES);
  for (const std::string& text : m_boxes.Failures()) {
    EXPECT_EQ(text.rfind("WARNING:  ReadFile() Failed", 0), 0u) << text;
  }
  EXPECT_EQ(faults.Injected(), static_cast<int>(CLineHealth::LOST_AFTER_FAILURES));
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
  EXPECT_FALSE(CSerialPortProbe(*m_port).LineWaitPending());
  EXPECT_TRUE(PumpUntil([&] { return !m_port->IsListening(); }, THREAD_END_TIMEOUT_MS)) << "a lost line's listener runs on";
  EXPECT_EQ(m_window.Count(WM_PORT_LISTENER_END), 1u);
}

// Each listener ends its own line-event wait: connecting and disconnecting leaves no thread of
// the system's behind (under Wine a pending wait keeps a polling thread alive), and a
// disconnected port costs no CPU.
TEST_F(SerialPortTest, ConnectDisconnectCyclesLeaveNoThreadBehind) {
  if (!UnderWine()) GTEST_SKIP() << "counts the Linux threads of the process";
  ASSERT_TRUE(m_sim.Start(8, "--silent")) << m_sim.Failure();
  const auto cycle = [&] {
    if (!m_port->Open(m_window.Handle(), 8) || !m_port->StartListener()) return false;
    const HANDLE listener = CSerialPortProbe(*m_port).ListenerThread();
    // Let the listener reach its wait, so that there is a pending wait to end.
    if (!PumpUntil([&] { return CSerialPortProbe(*m_port).LineWaitPending(); }, THREAD_END_TIMEOUT_MS)) return false;
    m_port->StopListening();
    DWORD exitCode = 0;
    return WaitForThreadEnd(listener, exitCode) && exitCode == CSerialPort::LISTENER_EXIT_CODE;
  };
  ASSERT_TRUE(cycle());
  PumpFor(200);
  const int before = UnixThreadCount();
  ASSERT_GT(before, 0);
  constexpr int CYCLES = 50;
  for (int i = 0; i < CYCLES; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
  // Threads the system ends on its own get a moment to go.
  PumpUntil([&] { return UnixThreadCount() <= before; }, 3000);
  EXPECT_EQ(UnixThreadCount(), before) << "threads left behind by " << CYCLES << " cycles";

  const double cpuBefore = UnixProcessCpuSeconds();
  PumpFor(1000);
  EXPECT_LT(UnixProcessCpuSeconds() - cpuBefore, 0.2) << "a disconnected port keeps something busy";
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A driver that ends no pending wait (neither the mask change nor the cancel reaches it), and
// a line lost while the line-event wait is pending: the owner hears of it before the listener
// tries to end that wait, and the listener is gone within a second of the failure.
TEST_F(SerialPortTest, LostLineIsToldFirstAndTheListenerEndsWithinASecondWhateverTheDriverDoes) {
  CFaultInjector faults;
  Connect(8, "--silent");
  const CSerialPortProbe probe(*m_port);
  ASSERT_TRUE(PumpUntil([&] { return probe.LineWaitPending(); }, THREAD_END_TIMEOUT_MS));
  faults.Fail(PortOp::EndLineWait, ERROR_INVALID_FUNCTION, CFaultInjector::ALWAYS);
  faults.Fail(PortOp::Write, ERROR_NOT_READY);  // the device has gone: it answers nothing
  faults.Fail(PortOp::ProbeStatus, ERROR_NOT_READY, CFaultInjector::ALWAYS);
  int endAttemptsWhenTold = -1;
  // As the dialog does: a lost line disconnects.
  m_window.SetObserver([&](const RecordedMessage& message) {
    if (message.message != WM_PORT_LINELOST) return;
    endAttemptsWhenTold = faults.Injected(PortOp::EndLineWait);
    m_port->StopListening();
  });
  const HANDLE listener = probe.ListenerThread();
  const ULONGLONG failedAt = GetTickCount64();
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  DWORD exitCode = 0;
  ASSERT_TRUE(WaitForThreadEnd(listener, exitCode));
  EXPECT_LE(GetTickCount64() - failedAt, 1000u) << "the listener outlived its lost line";
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
  EXPECT_EQ(endAttemptsWhenTold, 0) << "the owner was told only after the wait was to end";
  EXPECT_EQ(faults.Injected(PortOp::EndLineWait), 2) << "each way of ending the wait is asked once";
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  WriteFile() Failed", 0), 0u) << m_boxes.Failures()[0];

  // The wait the driver kept is ended the documented way, so that nothing outlives the test.
  ASSERT_TRUE(probe.LineWaitPending());
  const HANDLE lineEvent = CPortListenerProbe(*probe.Listener()).LineEvent();
  EXPECT_TRUE(SetCommMask(probe.Device(), EV_RXCHAR | EV_RXFLAG));
  EXPECT_EQ(WaitForSingleObject(lineEvent, THREAD_END_TIMEOUT_MS), WAIT_OBJECT_0);
}

// The wait on the listener's own events fails: one box, one notice, and the listener ends (a
// second wait would fail at once).
TEST_F(SerialPortTest, FailedEventWaitIsShownOnceAndEndsTheListener) {
  CFaultInjector faults;
  Connect(9, "--silent");
  const HANDLE listener = CSerialPortProbe(*m_port).ListenerThread();
  faults.Fail(PortOp::EventWait, ERROR_INVALID_HANDLE);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  DWORD exitCode = 0;
  ASSERT_TRUE(WaitForThreadEnd(listener, exitCode));
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  EXPECT_FALSE(m_port->IsListening());
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  WaitForMultipleObjects() Failed", 0), 0u)
      << m_boxes.Failures()[0];
}

// Opened, but no listener could be started: the port does not keep the device for a
// connection that did not happen.
TEST_F(SerialPortTest, ListenerThatCannotStartLeavesTheDeviceClosed) {
  CFaultInjector faults;
  ASSERT_TRUE(m_sim.Start(7)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 7));
  faults.Fail(PortOp::ListenerStart, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(m_port->StartListener());
  EXPECT_EQ(CSerialPortProbe(*m_port).Device(), nullptr);
  EXPECT_FALSE(m_port->IsListening());
  CPortHolder other;
  EXPECT_TRUE(other.Open(7)) << "the port is still held: " << other.OpenError();
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A read that fails now and then, with good reads between: each failure is shown and passes;
// the good reads start the count again, so the failures never add up to a lost line.
TEST_F(SerialPortTest, ReadFailuresBetweenGoodReadsNeverAddUpToALostLine) {
  CFaultInjector faults;
  Connect(6, "--rate 20 --duration 30");
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  constexpr std::size_t ROUNDS = 4;
  for (std::size_t round = 1; round <= ROUNDS; ++round) {
    SCOPED_TRACE(round);
    faults.Fail(PortOp::Read, ERROR_CRC);
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= round; }, STREAM_TIMEOUT_MS));
    const std::size_t atTheBox = ReceivedBytes();
    ASSERT_TRUE(PumpUntil([&] { return ReceivedBytes() >= atTheBox + 14; }, STREAM_TIMEOUT_MS))
        << "bytes stopped flowing after a passing read failure";
  }
  EXPECT_EQ(m_boxes.FailureCount(), ROUNDS);
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 0u);
  EXPECT_TRUE(m_port->IsListening());
}

// Another program left the line with RTS (and DTR) off; the line remembers it (the preload
// library keeps each line's RTS and DTR as set), and opening turns both on.
TEST_F(SerialPortTest, PortLeftWithRtsOffHasRtsOnAfterOpen) {
  ASSERT_TRUE(m_sim.Start(6)) << m_sim.Failure();
  {
    CPortHolder other;
    ASSERT_TRUE(other.Open(6)) << other.OpenError();
    ASSERT_TRUE(EscapeCommFunction(other.Handle(), CLRRTS)) << GetLastError();
    ASSERT_TRUE(EscapeCommFunction(other.Handle(), CLRDTR)) << GetLastError();
    DCB left = {};
    left.DCBlength = sizeof left;
    ASSERT_TRUE(GetCommState(other.Handle(), &left));
    ASSERT_EQ(left.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE)) << "the line forgot RTS";
    ASSERT_EQ(left.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE)) << "the line forgot DTR";
  }
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(CSerialPortProbe(*m_port).Device(), &dcb));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A line-event wait that fails to start with 87 did not start: it is a failure like any other
// (shown, the wait armed again), never taken for a wait already pending.
TEST_F(SerialPortTest, WaitThatFailsToStartWith87IsShownAndArmedAgain) {
  CFaultInjector faults;
  faults.Fail(PortOp::LineWait, ERROR_INVALID_PARAMETER);
  Connect(7);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 14; }, STREAM_TIMEOUT_MS)) << "the line went deaf";
  EXPECT_EQ(faults.Injected(PortOp::LineWait), 1);
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  WaitCommEvent() Failed", 0), 0u) << m_boxes.Failures()[0];
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 0u);
}

// Something the listener calls throws: the failure barrier of its thread shows it once and
// loses the line; the process lives on and the listener ends.
bool g_throwOnStatus = false;
bool ThrowOnStatus(PortOp op, const PortCall& /*call*/, DWORD& /*result*/) {
  if (op == PortOp::Status && g_throwOnStatus) throw std::runtime_error("a fault inside the listener");
  return false;
}

// The failure barrier hands a lost line on in the same order as every other failure: the
// window hears of it before the box comes up, so the operator reads the box over a dialog
// that already shows itself disconnected.
TEST_F(SerialPortTest, ThrowInsideTheListenerIsShownOnceAndLosesTheLine) {
  Connect(8);
  std::atomic<int> noticesAtTheBox{-1};
  m_boxes.SetWhileFailureShown(
      [&](const std::string&) { noticesAtTheBox = static_cast<int>(m_window.Count(WM_PORT_LINELOST)); });
  const HANDLE listener = CSerialPortProbe(*m_port).ListenerThread();
  g_throwOnStatus = true;
  const PortFaultFn previous = SetPortFaultHook(&ThrowOnStatus);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  DWORD exitCode = 0;
  const bool ended = WaitForThreadEnd(listener, exitCode);
  SetPortFaultHook(previous);
  g_throwOnStatus = false;
  m_boxes.SetWhileFailureShown({});
  ASSERT_TRUE(ended);
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(noticesAtTheBox.load(), 1) << "the box came up before the window heard of the lost line";
  EXPECT_NE(m_boxes.Failures()[0].find("a fault inside the listener"), std::string::npos) << m_boxes.Failures()[0];
  EXPECT_NE(m_boxes.Failures()[0].find("\nPort: 8\n"), std::string::npos) << m_boxes.Failures()[0];
}

// A write the driver never completes (as when the port's timeouts could not be set): its wait
// has a bound; the write is then cancelled, and one that still does not end loses the line, with
// one box, instead of holding the listener for ever.
bool NeverCompletingWrite(PortOp op, const PortCall& call, DWORD& result) {
  if (op != PortOp::Write) return false;
  ResetEvent(call.record->hEvent);
  call.record->Internal = 0x103;  // STATUS_PENDING: the system still holds the record
  result = ERROR_IO_PENDING;
  return true;
}

TEST_F(SerialPortTest, WriteThatNeverCompletesIsGivenUpWithinItsBound) {
  Connect(6, "--silent");
  const HANDLE listener = CSerialPortProbe(*m_port).ListenerThread();
  const PortFaultFn previous = SetPortFaultHook(&NeverCompletingWrite);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_WAKE), quorvel::COMMAND_FRAME_SIZE));
  DWORD exitCode = 0;
  const bool ended = PumpUntil([&] { return WaitForSingleObject(listener, 0) == WAIT_OBJECT_0; }, 15000);
  SetPortFaultHook(previous);
  ASSERT_TRUE(ended) << "the listener still waits for the write";
  EXPECT_TRUE(GetExitCodeThread(listener, &exitCode));
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 1u);
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  GetOverlappedResults() in WriteFile() Failed", 0), 0u)
      << m_boxes.Failures()[0];
}

// One failed answer of the device is not a lost line: the probe is asked again after a short
// pause, and a device that answers then carries on with one box, as after any failure that
// passes: so does one that misses every answer for a moment shorter than the pause, however
// often it is asked meanwhile. Two failed answers in a row lose the line, with one box. Asked by
// the watchdog of a quiet line, and after a failed write.
struct ProbeAnswers {
  const char* name;
  bool afterWrite;  // a failed write asks the device; otherwise the watchdog does
  int failedProbes;
  bool lost;
  // Not 0: the device misses every answer for this long from its first miss, by the clock
  // (failedProbes then says how many misses that makes).
  DWORD missingMs = 0;
};

class ProbeAnswersTest : public SerialPortTest, public ::testing::WithParamInterface<ProbeAnswers> {};

TEST_P(ProbeAnswersTest, TwoFailedAnswersInARowLoseTheLine) {
  const ProbeAnswers& c = GetParam();
  CFaultInjector faults;
  Connect(9, "--silent");
  if (c.afterWrite) faults.Fail(PortOp::Write, ERROR_GEN_FAILURE);
  if (c.missingMs > 0) {
    faults.FailFor(PortOp::ProbeStatus, ERROR_NOT_READY, c.missingMs);
  } else {
    faults.Fail(PortOp::ProbeStatus, ERROR_NOT_READY, c.failedProbes);
  }
  if (c.afterWrite) {
    ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_WAKE), quorvel::COMMAND_FRAME_SIZE));
  }
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1; }, STREAM_TIMEOUT_MS)) << "nothing failed";
  ASSERT_TRUE(PumpUntil([&] { return faults.Injected(PortOp::ProbeStatus) >= c.failedProbes; }, STREAM_TIMEOUT_MS));
  PumpFor(1500);  // the watchdog asks again meanwhile
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  const std::string shown = c.afterWrite ? "WriteFile()" : "ClearCommError()";
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  " + shown + " Failed", 0), 0u) << m_boxes.Failures()[0];
  EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), c.lost ? 1u : 0u);
  EXPECT_EQ(m_port->IsListening(), !c.lost);
  EXPECT_EQ(faults.Injected(PortOp::ProbeStatus), c.failedProbes);
  // The pause is what lets a device that missed an answer for a moment answer again.
  const std::vector<ULONGLONG> probes = faults.CallTimes(PortOp::ProbeStatus);
  ASSERT_GE(probes.size(), 2u);
  EXPECT_GE(probes[1] - probes[0], CPortListener::PROBE_RETRY_MS - 10) << "the second probe came without its pause";
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeAnswersTest,
                         ::testing::Values(ProbeAnswers{"QuietLineAnswersTheSecondTime", false, 1, false},
                                           ProbeAnswers{"QuietLineFailsTwice", false, 2, true},
                                           ProbeAnswers{"WriteFailedAnswersTheSecondTime", true, 1, false},
                                           ProbeAnswers{"WriteFailedFailsTwice", true, 2, true},
                                           ProbeAnswers{"QuietLineMissesAnswersForAMoment", false, 1, false, 150}),
                         [](const auto& param) { return std::string(param.param.name); });

// A number outside the range opens nothing and says so with its own code, whatever code an
// earlier call left behind: no connection goes on without a device, and a left-over access
// denied would be taken for a re-plugged adapter and tried again.
TEST_F(SerialPortTest, PortNumberOutsideTheRangeFailsToOpen) {
  for (UINT number : {0u, LAST_COM_PORT + 1}) {
    for (DWORD leftOver : {static_cast<DWORD>(ERROR_SUCCESS), static_cast<DWORD>(ERROR_ACCESS_DENIED)}) {
      SCOPED_TRACE(testing::Message() << "COM" << number << ", left-over code " << leftOver);
      SetLastError(leftOver);
      EXPECT_FALSE(m_port->Open(m_window.Handle(), number));
      EXPECT_EQ(m_port->OpenError(), static_cast<DWORD>(ERROR_INVALID_NAME));
      EXPECT_FALSE(m_port->StartListener());
    }
  }
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A write the driver holds (as a slow or stalled adapter holds it) is waited for outside the
// port's lock: the next commands are queued at once, not refused after the lock's bound. Once
// the held write is given up after its bound (cancelled: this driver ends a write when asked
// to), it is shown once, and the commands queued meanwhile are written, each once and in the
// order clicked: the line goes on, and a command clicked before the one before it was written
// is not lost.
std::atomic<OVERLAPPED*> g_heldWrite{nullptr};
decltype(&CancelIoEx) g_systemCancelIoEx = nullptr;

bool HoldFirstWrite(PortOp op, const PortCall& call, DWORD& result) {
  OVERLAPPED* none = nullptr;
  if (op != PortOp::Write || !g_heldWrite.compare_exchange_strong(none, call.record)) return false;
  return NeverCompletingWrite(op, call, result);
}

BOOL WINAPI CancelEndsTheHeldWrite(HANDLE device, OVERLAPPED* record) {
  if (record == nullptr || record != g_heldWrite.load()) return g_systemCancelIoEx(device, record);
  record->InternalHigh = 0;
  record->Internal = static_cast<ULONG_PTR>(0xC0000120);  // STATUS_CANCELLED
  SetEvent(record->hEvent);
  return TRUE;
}

TEST_F(SerialPortTest, CommandsQueuedWhileAWriteIsHeldAreAcceptedAtOnceAndWrittenAfterIt) {
  // The lock's bound is meant to feel immediate, a tenth of a second; room for a loaded machine.
  constexpr ULONGLONG kQueueBoundMs = 100 + 200;
  g_systemCancelIoEx = reinterpret_cast<decltype(&CancelIoEx)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelIoEx")));
  ASSERT_NE(g_systemCancelIoEx, nullptr);
  const CImportPatch cancel("kernel32.dll", "CancelIoEx", reinterpret_cast<void*>(&CancelEndsTheHeldWrite));
  ASSERT_TRUE(cancel.Patched());
  struct Command {
    const quorvel::CommandFrame& frame;
    const char* name;
  };
  const struct {
    const char* name;
    std::vector<Command> meanwhile;
  } cases[] = {{"one command", {{quorvel::CMD_SLEEP, "SLEEP"}}},
               {"two commands", {{quorvel::CMD_SLEEP, "SLEEP"}, {quorvel::CMD_STOP, "STOP"}}}};
  unsigned com = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(com++, "--silent");
    g_heldWrite = nullptr;
    struct Restore {
      PortFaultFn hook;
      ~Restore() { SetPortFaultHook(hook); }
    } restore{SetPortFaultHook(&HoldFirstWrite)};

    ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_WAKE), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(PumpUntil([] { return g_heldWrite.load() != nullptr; }, LOG_TIMEOUT_MS)) << "nothing was written";
    std::vector<std::string> expected;
    for (const Command& command : c.meanwhile) {
      const ULONGLONG before = GetTickCount64();
      EXPECT_TRUE(m_port->QueueSend(Bytes(command.frame), quorvel::COMMAND_FRAME_SIZE))
          << command.name << " refused while a write was under way";
      EXPECT_LT(GetTickCount64() - before, kQueueBoundMs) << "the queue waited for the write";
      expected.push_back(command.name);
    }

    const auto written = [&] {
      std::vector<std::string> names;
      for (const SimLogLine& line : LinesOf(m_sim.Log(), "rx")) names.push_back(line.label);
      return names;
    };
    EXPECT_TRUE(PumpUntil([&] { return written().size() >= expected.size(); }, 15000))
        << "the commands queued meanwhile were never written";
    PumpFor(300);  // a frame written twice would follow at once
    EXPECT_EQ(written(), expected) << "the held write reached the module, or a queued command was lost or doubled";
    ASSERT_EQ(m_boxes.FailureCount(), 1u);
    EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  GetOverlappedResults() in WriteFile() Failed", 0), 0u)
        << m_boxes.Failures()[0];
    EXPECT_EQ(m_window.Count(WM_PORT_LINELOST), 0u);
    EXPECT_TRUE(m_port->IsListening());
    m_boxes.ClearFailures();
    m_port = MakePort();
    m_sim.Stop();
  }
}

// ---- where a read's byte lands, the settle's lock, a short write ----

std::atomic<int> g_reads{0};
std::atomic<int> g_readsOnStack{0};

// The calling thread's stack is one reservation of memory: `at` lies on it when it lies in the
// reservation one of this function's own locals lies in.
bool OnThisThreadsStack(const void* at) {
  volatile int local = 0;
  MEMORY_BASIC_INFORMATION stack = {};
  MEMORY_BASIC_INFORMATION target = {};
  if (!VirtualQuery(const_cast<int*>(&local), &stack, sizeof stack) || !VirtualQuery(at, &target, sizeof target)) {
    return true;  // unknown counts against the read
  }
  return stack.AllocationBase == target.AllocationBase;
}

bool WatchReadBuffers(PortOp op, const PortCall& call, DWORD& /*result*/) {
  if (op != PortOp::Read) return false;
  ++g_reads;
  if (call.into == nullptr || OnThisThreadsStack(call.into)) ++g_readsOnStack;
  return false;
}

struct RestoreHook {
  PortFaultFn hook;
  ~RestoreHook() { SetPortFaultHook(hook); }
};

// A read's byte lands in the listener's record, never on its thread's stack: a read that a
// driver ends only after the listener was given up on (its cancel ignored) must not write into a
// stack the thread has since reused or left.
TEST_F(SerialPortTest, ReadsLandInTheListenersRecordNeverOnItsStack) {
  g_reads = 0;
  g_readsOnStack = 0;
  const RestoreHook restore{SetPortFaultHook(&WatchReadBuffers)};
  Connect(8, "--rate 50 --duration 1");
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([] { return g_reads.load() >= 14; }, STREAM_TIMEOUT_MS)) << g_reads.load() << " reads";
  EXPECT_EQ(g_readsOnStack.load(), 0) << "of " << g_reads.load() << " reads";
}

std::atomic<OVERLAPPED*> g_settlingWrite{nullptr};
std::atomic<ULONGLONG> g_incompleteUntil{0};
decltype(&GetOverlappedResult) g_systemGetOverlappedResult = nullptr;
constexpr ULONGLONG kIncompleteMs = 40;  // within the settle's 50 ms

// The write is made for real and reported pending, as a driver's is: its completion is then
// read, and settled.
bool WriteGoesPending(PortOp op, const PortCall& call, DWORD& result) {
  if (op != PortOp::Write || !call.bytes) return false;
  if (!WriteFile(call.device, call.bytes, call.count, nullptr, call.record) && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  g_settlingWrite = call.record;
  result = ERROR_IO_PENDING;
  return true;
}

// The ended write's record reads "incomplete" for a moment from its first look on.
BOOL WINAPI IncompleteForAMoment(HANDLE device, OVERLAPPED* record, DWORD* transferred, BOOL wait) {
  if (record != nullptr && record == g_settlingWrite.load()) {
    ULONGLONG none = 0;
    g_incompleteUntil.compare_exchange_strong(none, GetTickCount64() + kIncompleteMs);
    if (GetTickCount64() < g_incompleteUntil.load()) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
  }
  return g_systemGetOverlappedResult(device, record, transferred, wait);
}

// While the listener looks again at a write's record that still reads "incomplete", the line's
// lock is free between its looks: a click meanwhile waits for one call, not for the settle's
// pauses. The write then counts as done: no box, the frame on the line once.
TEST_F(SerialPortTest, TheSettleLeavesTheLockFreeBetweenItsLooks) {
  g_settlingWrite = nullptr;
  g_incompleteUntil = 0;
  g_systemGetOverlappedResult = reinterpret_cast<decltype(&GetOverlappedResult)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetOverlappedResult")));
  ASSERT_NE(g_systemGetOverlappedResult, nullptr);
  const CImportPatch patch("kernel32.dll", "GetOverlappedResult", reinterpret_cast<void*>(&IncompleteForAMoment));
  ASSERT_TRUE(patch.Patched());
  Connect(8, "--silent");
  const RestoreHook restore{SetPortFaultHook(&WriteGoesPending)};
  framework::CCriticalSection* lock = CSerialPortProbe(*m_port).LineLock();
  ASSERT_NE(lock, nullptr);

  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_SLEEP), quorvel::COMMAND_FRAME_SIZE));
  bool lockFreeWhileSettling = false;
  const ULONGLONG giveUpAt = GetTickCount64() + LOG_TIMEOUT_MS;
  while (!lockFreeWhileSettling && GetTickCount64() < giveUpAt) {
    const ULONGLONG until = g_incompleteUntil.load();
    if (until == 0) continue;  // not settling yet
    if (GetTickCount64() >= until) break;
    if (lock->TryEnter()) {
      lock->Leave();
      // Still settling once we had it: it was free between two looks, not after the last.
      lockFreeWhileSettling = GetTickCount64() < until;
    }
  }
  EXPECT_TRUE(lockFreeWhileSettling) << "the settle held the lock across its pauses";
  EXPECT_TRUE(WaitForRx(1));
  PumpFor(200);
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "SLEEP"), 1u);
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << (m_boxes.Failures().empty() ? "" : m_boxes.Failures()[0]);
}

// A driver that ends a write with fewer bytes written than asked (its timeouts ran out) has put
// a broken frame on the line: that write failed, and the operator is told.
bool WriteEndsShort(PortOp op, const PortCall& call, DWORD& result) {
  if (op != PortOp::Write || !call.bytes) return false;
  result = ERROR_SUCCESS;  // done, with nothing written
  return true;
}

TEST_F(SerialPortTest, AShortWriteIsAFailedWrite) {
  Connect(8, "--silent");
  const RestoreHook restore{SetPortFaultHook(&WriteEndsShort)};
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1; }, LOG_TIMEOUT_MS)) << "the short write passed as done";
  EXPECT_EQ(m_boxes.WideFailures()[0], PortFailureText("WriteFile()", ERROR_TIMEOUT, 8));
  EXPECT_TRUE(m_port->IsListening()) << "one short write is no lost line";
  m_boxes.ClearFailures();
}

// A module that floods the line never lets the input queue run empty: a STOP queued meanwhile
// is written within moments all the same (its write purges what is waiting), not once the
// stream ends.
TEST_F(SerialPortTest, ACommandIsWrittenWhileTheModuleFloodsTheLine) {
  constexpr DWORD kWrittenWithinMs = 2000;  // the flood lasts five seconds
  Connect(8, "--flood --duration 5");
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 700; }, STREAM_TIMEOUT_MS)) << "the module never flooded";
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "STOP") == 1; }, kWrittenWithinMs))
      << "the STOP waited behind the stream";
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

}  // namespace
