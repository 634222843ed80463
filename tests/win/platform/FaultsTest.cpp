// Faults reach the process as Windows raises them: a read of reserved memory as an access
// violation, a touch of a guard page as a guard-page violation, a C++ exception caught where it
// is meant to be. Wine's 32-bit half under emulation raised the first two as other exceptions
// until the trap number of its fault signals was repaired (tools/trapfix); in every tree these
// pin what the program relies on. A wrong exception is recorded, never left to crash the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

constexpr SIZE_T kPage = 4096;

// The first exception raised while a fault is expected: its code is kept and the page is made
// readable, so the faulting read runs again and succeeds whatever the code was. Atomics, so that
// the compiler keeps the arming on both sides of the read.
std::atomic<void*> g_faultPage{nullptr};
std::atomic<DWORD> g_faultCode{0};
std::atomic<bool> g_faultArmed{false};

LONG CALLBACK RecordAndRepair(EXCEPTION_POINTERS* info) {
  if (!g_faultArmed.exchange(false)) return EXCEPTION_CONTINUE_SEARCH;
  g_faultCode = info->ExceptionRecord->ExceptionCode;
  DWORD old = 0;
  VirtualAlloc(g_faultPage, kPage, MEM_COMMIT, PAGE_READWRITE);
  VirtualProtect(g_faultPage, kPage, PAGE_READWRITE, &old);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Reads the first byte of page with the handler armed; the code of the exception it raised.
DWORD FaultOnRead(void* page) {
  void* handler = AddVectoredExceptionHandler(1, RecordAndRepair);
  g_faultPage = page;
  g_faultCode = 0;
  g_faultArmed = true;
  const char value = *static_cast<volatile const char*>(page);
  g_faultArmed = false;
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ(value, 0);
  return g_faultCode;
}

TEST(FaultsTest, ReadingReservedMemoryIsAnAccessViolation) {
  void* page = VirtualAlloc(nullptr, kPage, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(FaultOnRead(page), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  VirtualFree(page, 0, MEM_RELEASE);
}

TEST(FaultsTest, TouchingAGuardPageIsAGuardPageViolation) {
  void* page = VirtualAlloc(nullptr, kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(FaultOnRead(page), static_cast<DWORD>(STATUS_GUARD_PAGE_VIOLATION));
  VirtualFree(page, 0, MEM_RELEASE);
}

int Throws(int depth) {
  if (depth > 0) return Throws(depth - 1) + 1;
  throw std::runtime_error("deep");
}

TEST(FaultsTest, ACppExceptionIsCaughtWhereItIsMeantToBe) {
  std::string what;
  try {
    Throws(50);
  } catch (const std::runtime_error& error) {
    what = error.what();
  }
  EXPECT_EQ(what, "deep");
}

}  // namespace
