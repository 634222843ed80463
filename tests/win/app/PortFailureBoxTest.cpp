// The words of a port's failure box, as the dialog builds them from the failure the port hands
// up: the template with the system's text, the code where the system has none, a listener's
// fault with its description, and the box that shows exactly that text.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "BoxRecorder.h"
#include "app/PortFailureBox.h"
#include "framework/FailureBox.h"
#include "framework/Text.h"

using namespace quorvel::winsupport;

TEST(SerialFailureText, FollowsTheTemplateWithTheSystemText) {
  struct Case {
    const char* operation;
    DWORD error;
    UINT port;
  };
  const std::vector<Case> cases = {{"WriteFile()", ERROR_NOT_READY, 9},
                        {"GetOverlappedResults() in ReadFile()", ERROR_BROKEN_PIPE, 1},
                        {"SetCommState()", ERROR_INVALID_PARAMETER, 3}};
  for (const Case& c : cases) {
    wchar_t* system = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, c.error, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&system), 0, nullptr);
    ASSERT_NE(system, nullptr) << c.error;
    const std::wstring expected = L"WARNING:  " + framework::WideText(c.operation) +
                                  L" Failed with the following error: \n" + system + L"\nPort: " +
                                  std::to_wstring(c.port) + L"\n";
    LocalFree(system);
    EXPECT_EQ(PortFailureText(c.operation, c.error, c.port), expected);
  }
}

// A code the system has no text for in any language (the customer bit set: a driver's own code)
// still tells the operator something: the code itself.
TEST(SerialFailureText, ACodeWithoutSystemTextShowsTheCode) {
  constexpr DWORD kDriversOwnCode = 0x2000ABCD;
  wchar_t* system = nullptr;
  ASSERT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, kDriversOwnCode, 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr),
            0u)
      << "the system has a text for it after all";
  EXPECT_EQ(PortFailureText("GetCommState()", kDriversOwnCode, 4),
            L"WARNING:  GetCommState() Failed with the following error: \n"
            L"\u7CFB\u7D71\u932F\u8AA4\u78BC 536914893 (0x2000ABCD)\nPort: 4\n");
}

// A report reads as the template fills it: a failed call with the system's text for its code,
// a fault of the listener with its own description; the box shows that text, in the failure
// box's caption, and nothing else.
TEST(PortFailureBox, ShowsTheReportsTextAndNothingElse) {
  const PortFailureReport failedCall{"WriteFile()", DWORD{ERROR_TIMEOUT}, 8};
  const PortFailureReport refusedSend{"QueueSend()", DWORD{ERROR_BUSY}, 3};
  const PortFailureReport listenerFault{"ListenerProc()", std::string("a fault inside the listener"), 8};
  struct Case {
    const PortFailureReport& report;
    std::wstring expected;
  };
  const Case cases[] = {
      {failedCall, PortFailureText("WriteFile()", ERROR_TIMEOUT, 8)},
      {refusedSend, PortFailureText("QueueSend()", ERROR_BUSY, 3)},
      {listenerFault,
       L"WARNING:  ListenerProc() Failed with the following error: \na fault inside the listener\nPort: 8\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.operation);
    EXPECT_EQ(PortFailureText(c.report), c.expected);
    const CBoxRecorder boxes;
    ShowPortFailureBox(c.report);
    EXPECT_EQ(boxes.WideFailures(), std::vector<std::wstring>{c.expected});
    EXPECT_EQ(boxes.FailureCaptions(), std::vector<std::string>{framework::NarrowText(framework::FAILURE_CAPTION)});
    EXPECT_TRUE(boxes.WideBoxes().empty());
  }
}
