// A message-only window on the calling thread that records the messages it receives in a
// range (by default the port notifications, WM_USER..WM_USER+0xFF), for tests that stand in
// for an owner window. Messages reach it only while its thread dispatches (PumpUntil).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::winsupport {

struct RecordedMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class CMessageRecorder {
 public:
  using Observer = std::function<void(const RecordedMessage&)>;

  explicit CMessageRecorder(UINT first = WM_USER, UINT last = WM_USER + 0xFF);
  ~CMessageRecorder();
  CMessageRecorder(const CMessageRecorder&) = delete;
  CMessageRecorder& operator=(const CMessageRecorder&) = delete;

  HWND Handle() const { return m_hWnd; }
  const std::vector<RecordedMessage>& Messages() const { return m_messages; }
  std::size_t Count(UINT message) const;
  // The first parameters of every `message`, as bytes (e.g. the bytes of WM_PORT_RXBYTE).
  std::vector<uint8_t> Bytes(UINT message) const;
  // Called for each recorded message as it arrives (on this thread).
  void SetObserver(Observer observer) { m_observer = std::move(observer); }
  // false: stop storing messages (for long runs); the observer still sees each one.
  void SetKeep(bool keep) { m_bKeep = keep; }
  void Clear() { m_messages.clear(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_nFirst;
  UINT m_nLast;
  bool m_bKeep = true;
  HWND m_hWnd = nullptr;
  std::vector<RecordedMessage> m_messages;
  Observer m_observer;
};

}  // namespace quorvel::winsupport
