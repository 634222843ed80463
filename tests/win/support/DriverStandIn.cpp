#include "DriverStandIn.h"

namespace quorvel::winsupport {

namespace {

constexpr LONG_PTR WAIT_PENDING = 0x103;       // STATUS_PENDING
constexpr LONG_PTR WAIT_CANCELLED = static_cast<LONG_PTR>(0xC0000120);  // STATUS_CANCELLED
constexpr DWORD LINE_EVENTS = EV_RXCHAR | EV_RXFLAG;
constexpr DWORD WATCH_PERIOD_MS = 2;
constexpr ULONGLONG HOLD_ARMING_MS = 300;
constexpr DWORD SETTLE_MS = 15;

std::atomic<CDriverStandIn*> g_self{nullptr};

bool HasFlowControl(const DCB& dcb) {
  return dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX || dcb.fDsrSensitivity ||
         dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE ||
         dcb.fDtrControl == DTR_CONTROL_HANDSHAKE;
}

// The calls a pulled adapter's handle still takes: the listener's own events and thread, and
// the program's way of ending its wait.
bool UnaffectedByUnplug(PortOp op) {
  return op == PortOp::EventWait || op == PortOp::EndLineWait || op == PortOp::CancelIo || op == PortOp::ListenerStart;
}

// An operation the driver holds: its record says pending, its event is clear.
void MarkPending(OVERLAPPED* record) {
  ResetEvent(record->hEvent);
  record->InternalHigh = 0;
  record->Internal = WAIT_PENDING;
}

void Complete(OVERLAPPED* record, LONG_PTR status, DWORD transferred) {
  record->InternalHigh = transferred;
  record->Internal = static_cast<ULONG_PTR>(status);
  SetEvent(record->hEvent);
}

// One byte written to the real device, waiting for it.
bool WriteByteNow(HANDLE device, BYTE byte) {
  OVERLAPPED record = {};
  record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD done = 0;
  const bool ok = WriteFile(device, &byte, 1, &done, &record) != FALSE ||
                  (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(device, &record, &done, TRUE) != FALSE);
  CloseHandle(record.hEvent);
  return ok && done == 1;
}

}  // namespace

CDriverStandIn::CDriverStandIn() {
  m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_self = this;
  m_previous = SetPortFaultHook(&CDriverStandIn::Hook);
}

CDriverStandIn::~CDriverStandIn() {
  SetPortFaultHook(m_previous);
  g_self = nullptr;
  SetEvent(m_hStop);
  if (m_hWatcher) {
    WaitForSingleObject(m_hWatcher, 5000);
    CloseHandle(m_hWatcher);
  }
  for (HANDLE writer : m_writers) {
    WaitForSingleObject(writer, 5000);
    CloseHandle(writer);
  }
  CloseHandle(m_hStop);
}

void CDriverStandIn::Unplug(const DriverFamily& family, bool endPendingWait) {
  HANDLE device = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_unplugged = family;
    device = m_hDevice;
  }
  // Ends the real pending wait (Windows documents that a mask change does); its outcome is then
  // the family's (LineWaitCompletion).
  if (endPendingWait && family.waitEnds && device) SetCommMask(device, LINE_EVENTS);
}

void CDriverStandIn::Replug(DWORD code, DWORD ms) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_unplugged.reset();
  m_nOpenCode = code;
  m_openFailsUntil = GetTickCount64() + ms;
}

void CDriverStandIn::LeaveSettings(const DCB& left) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_left = left;
}

std::optional<DCB> CDriverStandIn::WrittenSettings() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_written;
}

// The queue's watcher runs only for this personality: it polls.
void CDriverStandIn::SetEdgeTriggered(bool holdArming) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bEdge = true;
    m_bHoldArming = holdArming;
  }
  if (!m_hWatcher) m_hWatcher = CreateThread(nullptr, 0, &CDriverStandIn::WatchQueue, this, 0, nullptr);
}

void CDriverStandIn::HoldReads() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_bHoldReads = true;
}

void CDriverStandIn::EndHeldRead() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_bHoldReads = false;
  if (m_pHeldRead) Complete(m_pHeldRead, 0, 0);
  m_pHeldRead = nullptr;
}

int CDriverStandIn::HeldReads() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nHeldReads;
}

int CDriverStandIn::CancelledReads() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nCancelledReads;
}

void CDriverStandIn::SlowWrites(DWORD msPerByte) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_nWriteByteMs = msPerByte;
}

int CDriverStandIn::WritesStarted() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nWritesStarted;
}

void CDriverStandIn::FailEveryFirstProbe(DWORD code) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_nFirstProbeCode = code;
  m_nProbes = 0;
}

int CDriverStandIn::FailedProbes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nFailedProbes;
}

bool CDriverStandIn::Hook(PortOp op, const PortCall& call, DWORD& result) {
  CDriverStandIn* self = g_self.load();
  return self && self->Act(op, call, result);
}

bool CDriverStandIn::Act(PortOp op, const PortCall& call, DWORD& result) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (call.device) m_hDevice = call.device;
    if (op == PortOp::Open && GetTickCount64() < m_openFailsUntil) {
      ++m_nFailedOpens;
      result = m_nOpenCode;
      return true;
    }
    if (m_unplugged) return ActUnplugged(op, call, result);
    if (ActOnTransfers(op, call, result)) return true;
    if (m_left && ActOnSettings(op, call, result)) return true;
  }
  return ActEdgeTriggered(op, call, result);
}

bool CDriverStandIn::ActUnplugged(PortOp op, const PortCall& call, DWORD& result) {
  if (UnaffectedByUnplug(op)) return false;
  const DriverFamily& family = *m_unplugged;
  if (op == PortOp::Open) {
    result = ERROR_FILE_NOT_FOUND;
  } else if (op == PortOp::LineWaitCompletion && family.waitEnds) {
    result = family.waitEndCode;
    if (call.events) *call.events = 0;
  } else if (op == PortOp::Write) {
    result = family.write;
  } else {
    result = family.afterwards;
  }
  return true;
}

// Held reads, slow writes, their cancels, and the first of each pair of status probes. With
// m_lock held.
bool CDriverStandIn::ActOnTransfers(PortOp op, const PortCall& call, DWORD& result) {
  switch (op) {
    case PortOp::Read:
      if (!m_bHoldReads) return false;
      MarkPending(call.record);
      m_pHeldRead = call.record;
      ++m_nHeldReads;
      result = ERROR_IO_PENDING;
      return true;
    case PortOp::Write:
      if (m_nWriteByteMs == 0) return false;
      StartSlowWrite(call);
      result = ERROR_IO_PENDING;
      return true;
    case PortOp::CancelIo:
      return ActOnCancel(call, result);
    case PortOp::ProbeStatus:
      if (m_nFirstProbeCode == ERROR_SUCCESS || ++m_nProbes % 2 == 0) return false;
      ++m_nFailedProbes;
      result = m_nFirstProbeCode;
      return true;
    default:
      return false;
  }
}

// A cancelled read ends at once, aborted; a cancelled write ends once its byte under way is out.
bool CDriverStandIn::ActOnCancel(const PortCall& call, DWORD& result) {
  if (call.record == nullptr) return false;
  result = ERROR_SUCCESS;
  if (call.record == m_pHeldRead) {
    Complete(m_pHeldRead, WAIT_CANCELLED, 0);
    m_pHeldRead = nullptr;
    ++m_nCancelledReads;
    return true;
  }
  if (call.record == m_pSlowWrite) {
    m_bCancelWrite = true;
    return true;
  }
  return false;
}

// With m_lock held. The record stays pending until the writer has written every byte or was
// cancelled.
void CDriverStandIn::StartSlowWrite(const PortCall& call) {
  m_writing.assign(call.bytes, call.bytes + call.count);
  m_hWriteDevice = call.device;
  m_pSlowWrite = call.record;
  m_bCancelWrite = false;
  ++m_nWritesStarted;
  MarkPending(call.record);
  const HANDLE writer = CreateThread(nullptr, 0, &CDriverStandIn::WriteSlowly, this, 0, nullptr);
  if (writer) {
    m_writers.push_back(writer);
  } else {
    Complete(call.record, 0, 0);  // nothing written; the test sees the frame missing
    m_pSlowWrite = nullptr;
  }
}

DWORD WINAPI CDriverStandIn::WriteSlowly(void* raw) {
  auto* self = static_cast<CDriverStandIn*>(raw);
  std::vector<BYTE> bytes;
  HANDLE device = nullptr;
  DWORD pause = 0;
  {
    std::lock_guard<std::mutex> lock(self->m_lock);
    bytes = self->m_writing;
    device = self->m_hWriteDevice;
    pause = self->m_nWriteByteMs;
  }
  DWORD written = 0;
  bool cancelled = false;
  for (BYTE byte : bytes) {
    if (written > 0 && WaitForSingleObject(self->m_hStop, pause) == WAIT_OBJECT_0) break;
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      cancelled = self->m_bCancelWrite;
    }
    if (cancelled || !WriteByteNow(device, byte)) break;
    ++written;
  }
  std::lock_guard<std::mutex> lock(self->m_lock);
  if (self->m_pSlowWrite) Complete(self->m_pSlowWrite, written == bytes.size() ? 0 : WAIT_CANCELLED, written);
  self->m_pSlowWrite = nullptr;
  return 0;
}

// The settings another program left are handed out; the line then does as the written ones say.
bool CDriverStandIn::ActOnSettings(PortOp op, const PortCall& call, DWORD& result) {
  result = ERROR_SUCCESS;
  switch (op) {
    case PortOp::GetSettings:
      *call.settings = *m_left;
      call.settings->DCBlength = sizeof(DCB);
      return true;
    case PortOp::SetSettings:
      m_written = *call.settings;
      return true;
    case PortOp::Write:
      // Flow control waits for a line the module never raises: the write times out.
      if (!m_written || !HasFlowControl(*m_written)) return false;
      result = ERROR_SEM_TIMEOUT;
      return true;
    case PortOp::Read:
      // A line error (every module's first byte after a purge, here) aborts reads until cleared.
      if (!m_written || !m_written->fAbortOnError) return false;
      result = ERROR_OPERATION_ABORTED;
      return true;
    default:
      return false;
  }
}

bool CDriverStandIn::ActEdgeTriggered(PortOp op, const PortCall& call, DWORD& result) {
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bEdge) return false;
    if (op == PortOp::EndLineWait) {
      if (m_pEdgeRecord) CompleteEdgeWait(WAIT_CANCELLED, 0);
      result = ERROR_SUCCESS;
      return true;
    }
    if (op != PortOp::LineWait) return false;
    hold = m_bHoldArming;
  }
  if (hold) HoldArming();
  ArmEdgeWait(call);
  result = ERROR_IO_PENDING;
  return true;
}

// Until the module's next bytes are queued and no more are coming (the simulated module writes
// a frame a byte at a time): the whole frame then lands before the wait is armed.
void CDriverStandIn::HoldArming() const {
  const ULONGLONG until = GetTickCount64() + HOLD_ARMING_MS;
  DWORD queued = 0;
  while (GetTickCount64() < until) {
    Sleep(SETTLE_MS);
    const DWORD now = QueuedBytes();
    if (now > 0 && now == queued) return;
    queued = now;
  }
}

void CDriverStandIn::ArmEdgeWait(const PortCall& call) {
  const DWORD queued = QueuedBytes();
  std::lock_guard<std::mutex> lock(m_lock);
  ResetEvent(call.record->hEvent);
  call.record->Internal = WAIT_PENDING;
  call.record->InternalHigh = 0;
  m_pEdgeRecord = call.record;
  m_pEdgeEvents = call.events;
  m_nSeenQueued = queued;
  m_nQueuedAtArming = queued;
  m_bReadSinceArming = false;
}

// With m_lock held.
void CDriverStandIn::CompleteEdgeWait(LONG_PTR status, DWORD events) {
  if (m_pEdgeEvents) *m_pEdgeEvents = events;
  m_pEdgeRecord->InternalHigh = 0;
  m_pEdgeRecord->Internal = static_cast<ULONG_PTR>(status);
  const HANDLE event = m_pEdgeRecord->hEvent;
  m_pEdgeRecord = nullptr;
  m_pEdgeEvents = nullptr;
  SetEvent(event);
}

DWORD CDriverStandIn::QueuedBytes() const {
  HANDLE device = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    device = m_hDevice;
  }
  DWORD errors = 0;
  COMSTAT status = {};
  if (!device || !ClearCommError(device, &errors, &status)) return 0;
  return status.cbInQue;
}

// Raises the edge-triggered wait's event when new bytes arrive, and only then.
DWORD WINAPI CDriverStandIn::WatchQueue(void* raw) {
  auto* self = static_cast<CDriverStandIn*>(raw);
  while (WaitForSingleObject(self->m_hStop, WATCH_PERIOD_MS) == WAIT_TIMEOUT) {
    bool armed = false;
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      armed = self->m_pEdgeRecord != nullptr;
    }
    if (!armed) continue;
    const DWORD queued = self->QueuedBytes();
    std::lock_guard<std::mutex> lock(self->m_lock);
    if (!self->m_pEdgeRecord) continue;
    if (queued < self->m_nSeenQueued) self->m_bReadSinceArming = true;
    if (queued > self->m_nSeenQueued) {
      // Bytes queued when the wait was armed, still unread now that more arrive: they waited
      // for these.
      if (self->m_nQueuedAtArming > 0 && !self->m_bReadSinceArming) ++self->m_nLeftWaiting;
      self->CompleteEdgeWait(0, EV_RXCHAR);
    } else {
      self->m_nSeenQueued = queued;
    }
  }
  return 0;
}

}  // namespace quorvel::winsupport
