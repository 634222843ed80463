/*
 * Starts threads, handing the procedure and its parameter over in a heap block that belongs to the
 * new thread once it has been created.
 */
#include "framework/WorkerThread.h"

#include <process.h>

namespace framework {

namespace {

struct StartBlock {
  WorkerProc proc;
  void* param;
};

unsigned __stdcall ThreadEntry(void* raw) {
  // Copied and freed before the call, since a procedure that ends with EndWorkerThread never
  // returns here.
  StartBlock block = *static_cast<StartBlock*>(raw);
  delete static_cast<StartBlock*>(raw);
  return block.proc(block.param);
}

}  // namespace

std::unique_ptr<CWorkerThread> BeginWorkerThread(WorkerProc proc, void* param) {
  auto* block = new StartBlock{proc, param};
  // _beginthreadex keeps the C runtime's per-thread state right; stack 0 = default size.
  const uintptr_t h = _beginthreadex(nullptr, 0, &ThreadEntry, block, 0, nullptr);
  if (h == 0) {
    // No thread exists to free it.
    delete block;
    return nullptr;
  }
  HANDLE thread = reinterpret_cast<HANDLE>(h);
  SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
  return std::make_unique<CWorkerThread>(thread);
}

void EndWorkerThread(UINT exitCode) { _endthreadex(exitCode); }

}  // namespace framework
