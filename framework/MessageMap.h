// Message maps: one table per class, from a window message (or a command: notification
// code + control id) to a member handler with typed arguments, plus a link to the base
// class's table. Dispatch walks the class's own table first, then its base's, and stops at
// the first entry that matches.
//
// A class declares
//     static const framework::MessageMapBase& GetThisMessageMap();
//     const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }
// and builds its table from the entry factories of MessageMap<Class>:
//     using M = framework::MessageMap<CMyWnd>;
//     static const M map(&CWnd::GetThisMessageMap(), {
//         M::OnPaint(&CMyWnd::OnPaint),
//         M::OnCommand(BN_CLICKED, 1000, &CMyWnd::OnConnect),
//     });
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace framework {

class CCmdTarget;

// What an entry matches. For WM_COMMAND, `code` and `id` must match the notification code
// (HIWORD of wParam) and the control or command id (LOWORD of wParam); otherwise both are 0.
struct MessageKey {
  UINT message = 0;
  UINT code = 0;
  UINT id = 0;

  bool Matches(UINT msg, WPARAM wParam) const {
    if (msg != message) return false;
    if (msg != WM_COMMAND) return true;
    return HIWORD(wParam) == code && LOWORD(wParam) == id;
  }
  bool operator==(const MessageKey& other) const {
    return message == other.message && code == other.code && id == other.id;
  }
};

class MessageMapBase {
 public:
  explicit MessageMapBase(const MessageMapBase* base) : m_pBase(base) {}
  virtual ~MessageMapBase() = default;
  MessageMapBase(const MessageMapBase&) = delete;
  MessageMapBase& operator=(const MessageMapBase&) = delete;

  // Calls the first matching handler of this table or of a base table; false when none matches.
  bool Dispatch(CCmdTarget& target, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) const {
    if (DispatchOwn(target, msg, wParam, lParam, result)) return true;
    return m_pBase != nullptr && m_pBase->Dispatch(target, msg, wParam, lParam, result);
  }
  const MessageMapBase* Base() const { return m_pBase; }
  // The keys of this table alone, in table order.
  virtual std::vector<MessageKey> Keys() const = 0;

 protected:
  virtual bool DispatchOwn(CCmdTarget& target, UINT msg, WPARAM wParam, LPARAM lParam,
                           LRESULT* result) const = 0;

 private:
  const MessageMapBase* m_pBase;
};

template <class T>
class MessageMap final : public MessageMapBase {
 public:
  struct Entry {
    MessageKey key;
    std::function<LRESULT(T&, WPARAM, LPARAM)> call;
  };

  MessageMap(const MessageMapBase* base, std::initializer_list<Entry> entries)
      : MessageMapBase(base), m_entries(entries) {}

  std::vector<MessageKey> Keys() const override {
    std::vector<MessageKey> keys;
    for (const Entry& e : m_entries) keys.push_back(e.key);
    return keys;
  }

  // ---- entry factories: the handler's signature follows the message ----

  // Any message, raw parameters; the handler's value is the message's result.
  static Entry OnMessage(UINT msg, LRESULT (T::*h)(WPARAM, LPARAM)) {
    return {{msg, 0, 0}, [h](T& t, WPARAM w, LPARAM l) { return (t.*h)(w, l); }};
  }
  // Any message whose parameters and result are of no interest.
  static Entry OnMessage(UINT msg, void (T::*h)()) {
    return {{msg, 0, 0}, [h](T& t, WPARAM, LPARAM) { (t.*h)(); return LRESULT{0}; }};
  }
  // WM_CREATE: 0 to go on, -1 to fail the creation.
  static Entry OnCreate(int (T::*h)(CREATESTRUCTW*)) {
    return {{WM_CREATE, 0, 0}, [h](T& t, WPARAM, LPARAM l) {
              return static_cast<LRESULT>((t.*h)(reinterpret_cast<CREATESTRUCTW*>(l)));
            }};
  }
  static Entry OnDestroy(void (T::*h)()) { return OnMessage(WM_DESTROY, h); }
  static Entry OnPaint(void (T::*h)()) { return OnMessage(WM_PAINT, h); }
  // WM_LBUTTONDBLCLK: key flags and the point in client coordinates.
  static Entry OnLButtonDblClk(void (T::*h)(UINT, POINT)) {
    return {{WM_LBUTTONDBLCLK, 0, 0}, [h](T& t, WPARAM w, LPARAM l) {
              const POINT pt{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
              (t.*h)(static_cast<UINT>(w), pt); return LRESULT{0};
            }};
  }
  static Entry OnTimer(void (T::*h)(UINT_PTR)) {
    return {{WM_TIMER, 0, 0}, [h](T& t, WPARAM w, LPARAM) { (t.*h)(w); return LRESULT{0}; }};
  }
  // WM_SYSCOMMAND: the command (wParam) and its position or other data (lParam).
  static Entry OnSysCommand(void (T::*h)(UINT, LPARAM)) {
    return {{WM_SYSCOMMAND, 0, 0}, [h](T& t, WPARAM w, LPARAM l) {
              (t.*h)(static_cast<UINT>(w), l); return LRESULT{0};
            }};
  }
  // WM_QUERYDRAGICON: the cursor (icon) shown while the minimised window is dragged.
  static Entry OnQueryDragIcon(HCURSOR (T::*h)()) {
    return {{WM_QUERYDRAGICON, 0, 0},
            [h](T& t, WPARAM, LPARAM) { return reinterpret_cast<LRESULT>((t.*h)()); }};
  }
  // WM_COMMAND with notification `code` (BN_CLICKED, CBN_SELCHANGE, 0 for menus) from `id`.
  static Entry OnCommand(UINT code, UINT id, void (T::*h)()) {
    return {{WM_COMMAND, code, id}, [h](T& t, WPARAM, LPARAM) { (t.*h)(); return LRESULT{0}; }};
  }

 protected:
  bool DispatchOwn(CCmdTarget& target, UINT msg, WPARAM wParam, LPARAM lParam,
                   LRESULT* result) const override {
    for (const Entry& e : m_entries) {
      if (!e.key.Matches(msg, wParam)) continue;
      const LRESULT value = e.call(static_cast<T&>(target), wParam, lParam);
      if (result) *result = value;
      return true;
    }
    return false;
  }

 private:
  std::vector<Entry> m_entries;
};

// Root of everything that has a message map (windows and the application object).
class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  static const MessageMapBase& GetThisMessageMap();
  virtual const MessageMapBase& GetMessageMap() const { return GetThisMessageMap(); }

  // Offers a message to the map chain; true when a handler took it.
  bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return GetMessageMap().Dispatch(*this, msg, wParam, lParam, result);
  }
};

}  // namespace framework
