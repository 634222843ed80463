// Stands in, through the port's fault seam (serial/PortFailure.h), for what real USB-serial
// drivers do and Wine's serial layer over a pseudo-terminal does not:
//
// - a pulled adapter, reported the way its driver family reports it: the pending line-event
//   wait ends with the family's code (or with an empty mask, or never), and every later call on
//   the handle fails with the family's code, writes with their own;
// - a re-plugged adapter whose opens fail for a while with a given code;
// - settings left on the port by another program: GetCommState hands them out, and the line
//   then behaves as those settings say (flow control stalls writes, fAbortOnError fails reads);
//   the settings the program writes are kept for the test to read;
// - a data event raised for new bytes only: bytes already queued when the wait is armed raise
//   none (with `holdArming`, arming waits until the module's next bytes are queued, so that
//   every frame lands in that window);
// - a read the driver holds pending until the program cancels it (then it ends aborted) or the
//   test lets it end as the port's read timeout would;
// - a slow adapter, whose writes go out a byte at a time and which a cancel cuts off mid-way;
// - a device that misses every first probe of its status and answers the second.
//
// Everything else goes to the real device. One at a time; installed for its lifetime.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "serial/PortFailure.h"

namespace quorvel::winsupport {

struct DriverFamily {
  const char* name;
  bool waitEnds;      // false: a pending line-event wait never ends on unplug
  DWORD waitEndCode;  // how it ends: a code, or ERROR_SUCCESS with an empty mask
  DWORD afterwards;   // every later call on the handle
  DWORD write;        // a write after the unplug
};

class CDriverStandIn {
 public:
  CDriverStandIn();
  ~CDriverStandIn();
  CDriverStandIn(const CDriverStandIn&) = delete;
  CDriverStandIn& operator=(const CDriverStandIn&) = delete;

  // The adapter is pulled out: from now on the family's answers. `endPendingWait`: a pending
  // line-event wait ends now, as the family ends it (if it ends at all).
  void Unplug(const DriverFamily& family, bool endPendingWait);
  // The adapter is back; opens fail with `code` for `ms` milliseconds from now.
  void Replug(DWORD code, DWORD ms);
  // GetCommState hands out `left` from now on; the line obeys what the program writes.
  void LeaveSettings(const DCB& left);
  // The settings the program last wrote (SetCommState), if any.
  std::optional<DCB> WrittenSettings() const;
  void SetEdgeTriggered(bool holdArming);
  // From now on every read stays pending until the program cancels it (CancelIoEx).
  void HoldReads();
  // Reads are no longer held; the one held now ends as the port's read timeout ends a read
  // that found nothing: with success and no byte.
  void EndHeldRead();
  int HeldReads() const;
  int CancelledReads() const;
  // From now on writes go out one byte every `msPerByte`; a cancel ends one where it is.
  void SlowWrites(DWORD msPerByte);
  int WritesStarted() const;
  // From now on every odd status probe (ClearCommError asking whether the device is there)
  // fails with `code`; every even one reaches the device.
  void FailEveryFirstProbe(DWORD code);
  int FailedProbes() const;
  int FailedOpens() const { return m_nFailedOpens.load(); }
  // Edge-triggered: how often bytes queued when the wait was armed were still unread when the
  // next bytes arrived (they waited for those).
  int TimesLeftWaiting() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nLeftWaiting;
  }

 private:
  static bool Hook(PortOp op, const PortCall& call, DWORD& result);
  bool Act(PortOp op, const PortCall& call, DWORD& result);
  bool ActUnplugged(PortOp op, const PortCall& call, DWORD& result);
  bool ActOnSettings(PortOp op, const PortCall& call, DWORD& result);
  bool ActEdgeTriggered(PortOp op, const PortCall& call, DWORD& result);
  bool ActOnTransfers(PortOp op, const PortCall& call, DWORD& result);
  bool ActOnCancel(const PortCall& call, DWORD& result);
  void StartSlowWrite(const PortCall& call);
  static DWORD WINAPI WriteSlowly(void* self);
  void HoldArming() const;
  void ArmEdgeWait(const PortCall& call);
  void CompleteEdgeWait(LONG_PTR status, DWORD events);
  static DWORD WINAPI WatchQueue(void* self);
  DWORD QueuedBytes() const;

  PortFaultFn m_previous;
  mutable std::mutex m_lock;
  HANDLE m_hDevice = nullptr;  // the device of the last call seen
  std::optional<DriverFamily> m_unplugged;
  bool m_bWaitEnded = false;
  DWORD m_nOpenCode = ERROR_SUCCESS;
  ULONGLONG m_openFailsUntil = 0;
  std::atomic<int> m_nFailedOpens{0};
  std::optional<DCB> m_left;
  std::optional<DCB> m_written;
  // The edge-triggered wait: its record, its events word, the queue as last seen.
  bool m_bEdge = false;
  bool m_bHoldArming = false;
  OVERLAPPED* m_pEdgeRecord = nullptr;
  DWORD* m_pEdgeEvents = nullptr;
  DWORD m_nSeenQueued = 0;
  DWORD m_nQueuedAtArming = 0;
  bool m_bReadSinceArming = false;
  int m_nLeftWaiting = 0;
  // Held reads, slow writes and first probes (guarded by m_lock).
  bool m_bHoldReads = false;
  OVERLAPPED* m_pHeldRead = nullptr;
  int m_nHeldReads = 0;
  int m_nCancelledReads = 0;
  DWORD m_nWriteByteMs = 0;
  std::vector<BYTE> m_writing;
  HANDLE m_hWriteDevice = nullptr;
  OVERLAPPED* m_pSlowWrite = nullptr;
  bool m_bCancelWrite = false;
  int m_nWritesStarted = 0;
  std::vector<HANDLE> m_writers;
  DWORD m_nFirstProbeCode = ERROR_SUCCESS;
  int m_nProbes = 0;
  int m_nFailedProbes = 0;
  HANDLE m_hStop = nullptr;
  HANDLE m_hWatcher = nullptr;
};

}  // namespace quorvel::winsupport
