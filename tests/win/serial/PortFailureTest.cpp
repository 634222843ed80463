// The failures of a port's listener, as values, with no module and no window: what it hands its
// failure sink, on its own thread, with its "box up" state around it; and how the line's health
// classifies failures (CLineHealth, IsPassingOpenRefusal).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "BoxRecorder.h"
#include "serial/PortListener.h"

using namespace quorvel::winsupport;

namespace {

constexpr DWORD THREAD_END_BOUND_MS = 5000;
constexpr BYTE A_BYTE[] = {0x55};

// Installs a fault function as the port's fault hook for its lifetime.
class CFaultHook {
 public:
  explicit CFaultHook(PortFaultFn fault) : m_previous(SetPortFaultHook(fault)) {}
  ~CFaultHook() { SetPortFaultHook(m_previous); }
  CFaultHook(const CFaultHook&) = delete;
  CFaultHook& operator=(const CFaultHook&) = delete;

 private:
  PortFaultFn m_previous;
};

// The line-event wait fails, and so does every probe of the device: the line is lost at the
// first failure.
bool FailTheWaitAndTheProbes(PortOp op, const PortCall& /*call*/, DWORD& result) {
  if (op != PortOp::LineWait && op != PortOp::ProbeStatus) return false;
  result = ERROR_GEN_FAILURE;
  return true;
}

bool ThrowOnTheWait(PortOp op, const PortCall& /*call*/, DWORD& /*result*/) {
  if (op == PortOp::LineWait) throw std::runtime_error("a fault inside the listener");
  return false;
}

// What the sink saw: each report, and the listener's state while the sink had it.
struct SinkCall {
  PortFailureReport report;
  bool showingFailure;
  DWORD queueResult;
};

class ListenerSinkTest : public ::testing::Test {
 protected:
  static constexpr UINT kPort = 5;

  // A listener of a line with no device and no window, whose failures go to m_calls. Its sink
  // runs on the listener's thread; m_calls is read here only once that thread has ended.
  void MakeListener() {
    m_calls.clear();
    const PortFailureSink sink = [this](const PortFailureReport& report) {
      m_calls.push_back({report, m_listener->ShowingFailure(), m_listener->Queue(A_BYTE, sizeof A_BYTE)});
    };
    CPortListener::Line line{std::make_shared<CPortLine>(), nullptr, kPort, EV_RXCHAR, sink};
    m_listener = std::make_shared<CPortListener>(std::move(line));
  }

  // Starts the listener with `fault` in place and waits, within a bound, for its thread to end.
  bool RunToEnd(PortFaultFn fault) {
    const CFaultHook hook(fault);
    if (!m_listener->Start()) return false;
    return WaitForSingleObject(m_listener->Thread(), THREAD_END_BOUND_MS) == WAIT_OBJECT_0;
  }

  CBoxRecorder m_boxes;
  std::shared_ptr<CPortListener> m_listener;
  std::vector<SinkCall> m_calls;
};

}  // namespace

// The sink hears of a failure as a value: the step, its cause and the port, on the listener's
// thread, while the listener counts as showing it (a send queued meanwhile is refused). A failed
// call gives its error code, a fault of the listener its description. The listener itself shows
// nothing.
TEST_F(ListenerSinkTest, AFailureReachesTheSinkAsAValueAndNothingIsShown) {
  struct Case {
    PortFaultFn fault;
    const char* operation;
    std::variant<DWORD, std::string> cause;
  };
  const Case cases[] = {{&FailTheWaitAndTheProbes, "WaitCommEvent()", DWORD{ERROR_GEN_FAILURE}},
                        {&ThrowOnTheWait, "ListenerProc()", std::string("a fault inside the listener")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    MakeListener();
    ASSERT_TRUE(RunToEnd(c.fault)) << "the listener did not end";
    ASSERT_EQ(m_calls.size(), 1u);
    const SinkCall& call = m_calls[0];
    EXPECT_STREQ(call.report.operation, c.operation);
    EXPECT_EQ(call.report.cause, c.cause);
    EXPECT_EQ(call.report.port, kPort);
    EXPECT_TRUE(call.showingFailure);
    EXPECT_EQ(call.queueResult, static_cast<DWORD>(ERROR_BUSY)) << "a send was taken while the failure was up";
    EXPECT_FALSE(m_listener->ShowingFailure());
    EXPECT_TRUE(m_listener->LineLost());
  }
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// A listener the port has given up on tells nobody: the failure it meets goes nowhere.
TEST_F(ListenerSinkTest, ASilencedListenerTellsTheSinkNothing) {
  MakeListener();
  m_listener->Silence();
  ASSERT_TRUE(RunToEnd(&FailTheWaitAndTheProbes)) << "the listener did not end";
  EXPECT_TRUE(m_listener->LineLost()) << "the listener met no failure";
  EXPECT_TRUE(m_calls.empty());
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// Whether a failure loses the line is decided by asking the device, whatever the code: a code
// that often means a pulled adapter passes when the device answers; a code that often passes
// loses the line when it does not. The same operation failing three times in a row loses the
// line as a backstop; a success between, or another operation, starts the count again.
TEST(SerialLineHealth, TheDevicesAnswerDecidesThreeInARowAreTheBackstop) {
  for (PortOp op : {PortOp::LineWaitCompletion, PortOp::Status, PortOp::Read, PortOp::Write}) {
    CLineHealth answers;
    EXPECT_EQ(answers.OnFailure(op, true), CLineHealth::Verdict::Show) << static_cast<int>(op);
    CLineHealth silent;
    EXPECT_EQ(silent.OnFailure(op, false), CLineHealth::Verdict::ShowAndLoseLine) << static_cast<int>(op);
    EXPECT_EQ(silent.OnFailure(PortOp::Mask, true), CLineHealth::Verdict::Silent) << static_cast<int>(op);
  }
  CLineHealth health;
  EXPECT_EQ(health.OnFailure(PortOp::Read, true), CLineHealth::Verdict::Show);
  EXPECT_EQ(health.OnFailure(PortOp::Read, true), CLineHealth::Verdict::Show);
  health.OnSuccess(PortOp::Read);  // a success between starts the count again
  EXPECT_EQ(health.OnFailure(PortOp::Read, true), CLineHealth::Verdict::Show);
  EXPECT_EQ(health.OnFailure(PortOp::Status, true), CLineHealth::Verdict::Show);  // counted apart
  EXPECT_EQ(health.OnFailure(PortOp::Read, true), CLineHealth::Verdict::Show);
  EXPECT_FALSE(health.Lost());
  EXPECT_EQ(health.OnFailure(PortOp::Read, true), CLineHealth::Verdict::ShowAndLoseLine);
  EXPECT_TRUE(health.Lost());

  CLineHealth quiet;  // a quiet line whose device no longer answers
  EXPECT_EQ(quiet.OnDeviceGone(), CLineHealth::Verdict::ShowAndLoseLine);
  EXPECT_EQ(quiet.OnDeviceGone(), CLineHealth::Verdict::Silent);
}

// The codes with which a re-plugged adapter refuses opens for a moment, and no others.
TEST(SerialLineHealth, PassingOpenRefusals) {
  for (DWORD code : {2u, 5u, 433u}) EXPECT_TRUE(IsPassingOpenRefusal(code)) << code;
  for (DWORD code : {0u, 3u, 31u, 87u, 1167u}) EXPECT_FALSE(IsPassingOpenRefusal(code)) << code;
}

// The wait on the listener's own events would fail again at once: its first failure loses the
// line, whatever the code.
TEST(SerialLineHealth, EventWaitFailureLosesAtOnce) {
  CLineHealth health;
  EXPECT_EQ(health.OnFailure(PortOp::EventWait, true), CLineHealth::Verdict::ShowAndLoseLine);
  EXPECT_TRUE(health.Lost());
}
