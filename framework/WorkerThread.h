// Worker threads: started at normal priority with the default stack, running at once.
// A thread ends by returning from its procedure or, from inside, with EndWorkerThread(code).
#pragma once

#include <windows.h>

#include <memory>

#include "framework/Handle.h"

namespace framework {

using WorkerProc = UINT (*)(void* param);

// Owns the thread's handle (closed on destruction; the thread itself is not waited for).
class CWorkerThread {
 public:
  explicit CWorkerThread(HANDLE thread) : m_thread(thread) {}

  HANDLE Get() const { return m_thread.Get(); }

 private:
  CHandle m_thread;
};

// Starts `proc(param)` on a new thread; null when the thread could not be created.
std::unique_ptr<CWorkerThread> BeginWorkerThread(WorkerProc proc, void* param);

// Ends the calling worker thread with `exitCode`; does not return.
[[noreturn]] void EndWorkerThread(UINT exitCode);

}  // namespace framework
