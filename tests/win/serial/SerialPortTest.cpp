// CSerialPort and its listener under Wine, against the simulated module on COM6..COM9.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MessageRecorder.h"
#include "ModuleSim.h"
#include "SerialTestSupport.h"
#include "WinSupport.h"
#include "protocol/Frame.h"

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

  CFailureBoxRecorder m_boxes;
  CMessageRecorder m_window;
  CModuleSim m_sim;
  std::unique_ptr<CSerialPort> m_port = std::make_unique<CSerialPort>();
};

TEST(SerialFailureText, FollowsTheTemplateWithTheSystemText) {
  struct Case {
    const char* operation;
    DWORD error;
    UINT port;
  };
  const Case cases[] = {{"WriteFile()", ERROR_NOT_READY, 9},
                        {"GetOverlappedResults() in ReadFile()", ERROR_BROKEN_PIPE, 1},
                        {"SetCommState()", ERROR_INVALID_PARAMETER, 3}};
  for (const Case& c : cases) {
    char* system = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, c.error, LANG_USER_DEFAULT, reinterpret_cast<char*>(&system), 0, nullptr);
    ASSERT_NE(system, nullptr) << c.error;
    const std::string expected = std::string("WARNING:  ") + c.operation +
                                 " Failed with the following error: \n" + system + "\nPort: " +
                                 std::to_string(c.port) + "\n";
    LocalFree(system);
    EXPECT_EQ(CSerialPort::FailureText(c.operation, c.error, c.port), expected);
  }
}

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

  EXPECT_EQ(probe.WaitSet(0), probe.StopEvent());
  EXPECT_EQ(probe.WaitSet(1), probe.CommEvent());
  EXPECT_EQ(probe.WaitSet(2), probe.SendEvent());
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(probe.WaitSet(i), nullptr);
    EXPECT_FALSE(Signalled(probe.WaitSet(i))) << i;
  }
  EXPECT_FALSE(m_port->IsListening());
  EXPECT_EQ(m_boxes.Count(), 0u);
}

// COM10 and above are not reachable by the plain "COM%d" name; the program offers 1..9.
TEST_F(SerialPortTest, PortThatCannotBeOpenedFailsSilentlyAndReleasesTheOldDevice) {
  ASSERT_TRUE(m_sim.Start(6)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  const HANDLE former = CSerialPortProbe(*m_port).Device();
  EXPECT_FALSE(m_port->Open(m_window.Handle(), 12));
  EXPECT_EQ(CSerialPortProbe(*m_port).Device(), nullptr);
  EXPECT_FALSE(HandleIsOpen(former)) << "the device opened before is still held";
  EXPECT_EQ(m_boxes.Count(), 0u);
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
  EXPECT_EQ(m_boxes.Count(), 0u);

  holder.Close();
  EXPECT_TRUE(m_port->Open(m_window.Handle(), 7)) << "the port stays held after its holder closed it";
  EXPECT_FALSE(second.Open(7)) << "the port object holds it now";
  EXPECT_EQ(m_boxes.Count(), 0u);
}

// What the dialog's port list relies on: a port opens exactly while a device is attached to it.
TEST_F(SerialPortTest, PortsWithoutADeviceDoNotOpen) {
  for (unsigned com = 1; com <= 9; ++com) {
    ASSERT_FALSE(ComPortAttached(com)) << "COM" << com << " must have no device for this test";
    CPortHolder probe;
    EXPECT_FALSE(probe.Open(com)) << "COM" << com;
  }
  EXPECT_FALSE(m_port->Open(m_window.Handle(), 8));
  EXPECT_EQ(m_boxes.Count(), 0u) << "an absent port is no configuration failure";

  ASSERT_TRUE(m_sim.Start(8)) << m_sim.Failure();
  CPortHolder attached;
  EXPECT_TRUE(attached.Open(8)) << attached.OpenError();
  attached.Close();
  ASSERT_TRUE(m_sim.Stop());
  CPortHolder detached;
  EXPECT_FALSE(detached.Open(8)) << "COM8 opens after its device was detached";
}

TEST_F(SerialPortTest, ReopenClosesTheDeviceAndResetsTheSameEvents) {
  ASSERT_TRUE(m_sim.Start(6)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  const CSerialPortProbe probe(*m_port);
  const HANDLE events[3] = {probe.StopEvent(), probe.CommEvent(), probe.SendEvent()};
  for (HANDLE event : events) SetEvent(event);

  const HANDLE former = probe.Device();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 6));
  // Had the first handle stayed open, the new one would have a value of its own.
  EXPECT_TRUE(probe.Device() == former || !HandleIsOpen(former));
  EXPECT_EQ(probe.StopEvent(), events[0]);
  EXPECT_EQ(probe.CommEvent(), events[1]);
  EXPECT_EQ(probe.SendEvent(), events[2]);
  for (HANDLE event : events) EXPECT_FALSE(Signalled(event));
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(SerialPortTest, ModuleReceivesExactlyTheQueuedCommands) {
  Connect(6);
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
    ASSERT_TRUE(m_port->QueueSend(Bytes(c.frame), quorvel::COMMAND_FRAME_SIZE));
    ASSERT_TRUE(WaitForRx(++sent)) << c.label;
  }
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
  EXPECT_EQ(m_boxes.Count(), 0u);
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
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(SerialPortTest, SendWithoutListenerIsNeverWritten) {
  ASSERT_TRUE(m_sim.Start(8)) << m_sim.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 8));
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_TRUE(Signalled(CSerialPortProbe(*m_port).SendEvent()));

  ASSERT_TRUE(m_port->Open(m_window.Handle(), 8));
  EXPECT_FALSE(Signalled(CSerialPortProbe(*m_port).SendEvent()));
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
  EXPECT_EQ(m_boxes.Count(), 0u);
}

// The module disappears while it streams: one box naming the call that failed, the listener
// then rests; a send reports its own failure once; disconnect and reconnect work.
TEST_F(SerialPortTest, ModuleVanishingMidStreamIsReportedOnceAndRecoverable) {
  Connect(9);
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_START), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return ReceivedBytes() >= 14; }, STREAM_TIMEOUT_MS));
  ASSERT_TRUE(m_sim.Stop());
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() >= 1; }, STREAM_TIMEOUT_MS));

  const HANDLE listener = CSerialPortProbe(*m_port).ListenerThread();
  const double cpuBefore = ThreadCpuSeconds(listener);
  PumpFor(500);
  const double cpuSpent = ThreadCpuSeconds(listener) - cpuBefore;
  EXPECT_LT(cpuSpent, 0.1) << "the listener keeps running after the loss";
  ASSERT_EQ(m_boxes.Count(), 1u);
  const std::string first = m_boxes.Texts()[0];
  EXPECT_EQ(m_boxes.Captions()[0], "Application Error");
  EXPECT_TRUE(first.rfind("WARNING:  ClearCommError() Failed", 0) == 0 ||
              first.rfind("WARNING:  ReadFile() Failed", 0) == 0 ||
              first.rfind("WARNING:  GetOverlappedResults() in ReadFile() Failed", 0) == 0)
      << first;
  EXPECT_NE(first.find("\nPort: 9\n"), std::string::npos) << first;
  EXPECT_TRUE(m_port->IsListening());

  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_STOP), quorvel::COMMAND_FRAME_SIZE));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() >= 2; }, STREAM_TIMEOUT_MS));
  PumpFor(200);
  ASSERT_EQ(m_boxes.Count(), 2u);
  EXPECT_EQ(m_boxes.Texts()[1].rfind("WARNING:  WriteFile() Failed with the following error: \n", 0), 0u)
      << m_boxes.Texts()[1];

  m_port->StopListening();
  DWORD exitCode = 0;
  ASSERT_TRUE(WaitForThreadEnd(listener, exitCode));
  EXPECT_EQ(exitCode, CSerialPort::LISTENER_EXIT_CODE);
  EXPECT_FALSE(m_port->IsListening());

  CModuleSim again;
  ASSERT_TRUE(again.Start(9)) << again.Failure();
  ASSERT_TRUE(m_port->Open(m_window.Handle(), 9));
  ASSERT_TRUE(m_port->StartListener());
  ASSERT_TRUE(m_port->QueueSend(Bytes(quorvel::CMD_SLEEP), quorvel::COMMAND_FRAME_SIZE));
  EXPECT_TRUE(again.WaitForLog([](const auto& log) { return CountLines(log, "rx", "SLEEP") == 1; }, LOG_TIMEOUT_MS));
  EXPECT_EQ(m_boxes.Count(), 2u);
}

}  // namespace
