/*
 * Ties a window to a C++ object: the constructor creates the window and stores the object's
 * address in its user data, from where WindowProc fetches it back. A message in the range is
 * stored, shown to the observer and answered with 0. The rest go to DefWindowProcA.
 */
#include "MessageRecorder.h"

namespace quorvel::winsupport {

namespace {

constexpr const char* RECORDER_CLASS = "QuorvelTestRecorder";

void RegisterRecorderClass(WNDPROC proc) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = RECORDER_CLASS;
  RegisterClassA(&wc);  // fails harmlessly when already registered
}

}  // namespace

CMessageRecorder::CMessageRecorder(UINT first, UINT last) : m_nFirst(first), m_nLast(last) {
  RegisterRecorderClass(&CMessageRecorder::WindowProc);
  m_hWnd = CreateWindowExA(0, RECORDER_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
  // Messages sent during CreateWindowExA, such as WM_NCCREATE, arrive before this line, so
  // WindowProc has to cope with a null pointer.
  if (m_hWnd) SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CMessageRecorder::~CMessageRecorder() {
  if (m_hWnd) DestroyWindow(m_hWnd);
}

std::size_t CMessageRecorder::Count(UINT message) const {
  std::size_t count = 0;
  for (const RecordedMessage& m : m_messages) count += m.message == message ? 1 : 0;
  return count;
}

std::vector<uint8_t> CMessageRecorder::Bytes(UINT message) const {
  std::vector<uint8_t> bytes;
  for (const RecordedMessage& m : m_messages) {
    // Keeps the low eight bits: a wParam of 0x1FF gives 0xFF.
    if (m.message == message) bytes.push_back(static_cast<uint8_t>(m.wParam));
  }
  return bytes;
}

LRESULT CALLBACK CMessageRecorder::WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMessageRecorder*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (self && message >= self->m_nFirst && message <= self->m_nLast) {
    const RecordedMessage recorded{message, wParam, lParam};
    // Stored before the observer runs, so an observer that calls Count finds this message
    // included.
    if (self->m_bKeep) self->m_messages.push_back(recorded);
    if (self->m_observer) self->m_observer(recorded);
    return 0;
  }
  return DefWindowProcA(wnd, message, wParam, lParam);
}

}  // namespace quorvel::winsupport
