// Worker threads: started at normal priority with the default stack, running at once.
// A thread ends by returning from its procedure or, from inside, with EndWorkerThread(code).
#pragma once

#include <windows.h>

#include <memory>

namespace framework {

using WorkerProc = UINT (*)(void* param);

// Owns the thread's handle (closed on destruction; the thread itself is not waited for).
class CWorkerThread {
 public:
  CWorkerThread(HANDLE thread, DWORD id) : m_hThread(thread), m_nThreadId(id) {}
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  HANDLE Handle() const { return m_hThread; }
  DWORD Id() const { return m_nThreadId; }
  // Waits up to `timeoutMs` for the thread to end; true with its exit code when it did.
  bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr) const;

 private:
  HANDLE m_hThread;
  DWORD m_nThreadId;
};

// Starts `proc(param)` on a new thread; null when the thread could not be created.
std::unique_ptr<CWorkerThread> BeginWorkerThread(WorkerProc proc, void* param);

// Ends the calling worker thread with `exitCode`; does not return.
[[noreturn]] void EndWorkerThread(UINT exitCode);

}  // namespace framework
