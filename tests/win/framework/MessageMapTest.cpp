// Message maps without windows: which handler a message reaches, through the base chain.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/MessageMap.h"

namespace {

using framework::CCmdTarget;
using framework::MessageKey;
using framework::MessageMap;
using framework::MessageMapBase;

// Two targets, the second derived from the first, take messages through OnWndMsg without a window.
// Each handler appends a line to calls, so a test sees which function ran and with what arguments.
// Both classes map the timer while only the base maps painting, which gives one entry to shadow
// and one to inherit.
class BaseTarget : public CCmdTarget {
 public:
  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }
  std::vector<std::string> calls;

 protected:
  void OnPaint() { calls.push_back("base paint"); }
  void OnTimer(UINT_PTR id) { calls.push_back("base timer " + std::to_string(id)); }
};

class DerivedTarget : public BaseTarget {
 public:
  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

 private:
  // Hides the base's OnTimer rather than overriding it, as neither is virtual; which one runs is
  // decided by the tables.
  void OnTimer(UINT_PTR id) { calls.push_back("derived timer " + std::to_string(id)); }
  void OnConnect() { calls.push_back("connect"); }
  // The sum depends on both parameters, so a wrong or swapped-out argument shows in the result:
  // 0x41 + 2 gives 0x43.
  LRESULT OnRaw(WPARAM w, LPARAM l) {
    calls.push_back("raw");
    return static_cast<LRESULT>(w) + l;
  }
  void OnDblClk(UINT flags, POINT pt) {
    calls.push_back("dblclk " + std::to_string(flags) + " " + std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
};

const MessageMapBase& BaseTarget::GetThisMessageMap() {
  using M = MessageMap<BaseTarget>;
  // Built on the first call, and asking for the base's table here builds that one first. Being
  // static, the map keeps one address, which the chain test compares.
  static const M map(&CCmdTarget::GetThisMessageMap(), {
      M::OnPaint(&BaseTarget::OnPaint),
      M::OnTimer(&BaseTarget::OnTimer),
  });
  return map;
}

const MessageMapBase& DerivedTarget::GetThisMessageMap() {
  using M = MessageMap<DerivedTarget>;
  // The order of these entries is checked against Keys() below, so a change here needs the same
  // change in that list.
  static const M map(&BaseTarget::GetThisMessageMap(), {
      M::OnMessage(WM_USER + 7, &DerivedTarget::OnRaw),
      M::OnTimer(&DerivedTarget::OnTimer),
      M::OnLButtonDblClk(&DerivedTarget::OnDblClk),
      M::OnCommand(BN_CLICKED, 1000, &DerivedTarget::OnConnect),
  });
  return map;
}

TEST(MessageMap, DispatchWalksOwnTableThenBase) {
  struct Case {
    const char* what;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool handled;
    const char* call;  // null: no handler
    LRESULT result;
  };
  // A result of -1 means the caller's value was left untouched, while a handler without a return
  // value must set it to 0. MAKELPARAM(-3, 40) stores -3 as the low word 0xFFFD, so "-3,40" comes
  // out only if the coordinates are sign-extended.
  const Case cases[] = {
      {"own entry shadows the base's", WM_TIMER, 3, 0, true, "derived timer 3", 0},
      {"base entry reached through the chain", WM_PAINT, 0, 0, true, "base paint", 0},
      {"raw handler's value is the result", WM_USER + 7, 0x41, 2, true, "raw", 0x43},
      {"typed point arguments", WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(-3, 40), true, "dblclk 1 -3,40", 0},
      {"command with matching code and id", WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), 0, true, "connect", 0},
      {"command from another id", WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), 0, false, nullptr, -1},
      {"command with another code", WM_COMMAND, MAKEWPARAM(1000, BN_DOUBLECLICKED), 0, false, nullptr, -1},
      {"message in no table", WM_SIZE, 0, 0, false, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DerivedTarget target;
    LRESULT result = -1;
    EXPECT_EQ(target.OnWndMsg(c.msg, c.wParam, c.lParam, &result), c.handled);
    EXPECT_EQ(result, c.result);
    if (c.call) {
      EXPECT_EQ(target.calls, std::vector<std::string>{c.call});
    } else {
      EXPECT_TRUE(target.calls.empty());
    }
  }
}

TEST(MessageMap, BaseObjectUsesOnlyItsOwnTable) {
  BaseTarget target;
  // The result pointer may be null, whether or not a handler is found.
  EXPECT_TRUE(target.OnWndMsg(WM_TIMER, 9, 0, nullptr));
  EXPECT_FALSE(target.OnWndMsg(WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), 0, nullptr));
  EXPECT_EQ(target.calls, std::vector<std::string>{"base timer 9"});
}

TEST(MessageMap, KeysKeepTableOrderAndChainLinksBase) {
  const MessageMapBase& map = DerivedTarget::GetThisMessageMap();
  // Plain messages carry 0 for code and id. BN_CLICKED is itself 0, so the command entry differs
  // from them by its message and its id of 1000.
  const std::vector<MessageKey> expected = {
      {WM_USER + 7, 0, 0}, {WM_TIMER, 0, 0}, {WM_LBUTTONDBLCLK, 0, 0}, {WM_COMMAND, BN_CLICKED, 1000}};
  EXPECT_EQ(map.Keys(), expected);
  EXPECT_EQ(map.Base(), &BaseTarget::GetThisMessageMap());
  EXPECT_EQ(map.Base()->Base(), &CCmdTarget::GetThisMessageMap());
  // The null base of the root table marks the end of the chain.
  EXPECT_EQ(CCmdTarget::GetThisMessageMap().Base(), nullptr);
}

}  // namespace
