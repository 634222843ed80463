#include "serial/PortFailure.h"

bool IsLineGone(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:         // the device node has gone
    case ERROR_ACCESS_DENIED:          // Windows' answer on a handle to an unplugged USB adapter
    case ERROR_INVALID_HANDLE:         // the handle no longer refers to a device
    case ERROR_NOT_READY:              // Wine, every call once the pty's other side has closed
    case ERROR_BAD_COMMAND:            // the driver no longer knows the device
    case ERROR_GEN_FAILURE:            // a device that stopped answering its driver
    case ERROR_DEV_NOT_EXIST:          // "no longer available"
    case ERROR_BROKEN_PIPE:            // Wine, a read once the pty's other side has closed
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

CLineHealth::Verdict CLineHealth::OnFailure(PortOp op, DWORD code) {
  if (m_bLost) return Verdict::Silent;
  unsigned& inARow = m_failuresInARow[Index(op)];
  ++inARow;
  if (IsLineGone(code) || inARow >= LOST_AFTER_FAILURES) {
    m_bLost = true;
    return Verdict::ShowAndLoseLine;
  }
  return Verdict::Show;
}

void CLineHealth::Reset() {
  m_failuresInARow.fill(0);
  m_bLost = false;
}
