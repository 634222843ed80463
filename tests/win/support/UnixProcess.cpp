#include "UnixProcess.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::winsupport {

namespace {

// Wine runs Windows code inside a Linux process, so the kernel's getpid answers for it. The
// file calls cannot: Wine's server opens files, and /proc/self would be the server.
long LinuxGetPid() {
#if defined(__x86_64__)
  long pid = 0;
  asm volatile("syscall" : "=a"(pid) : "a"(39L) : "rcx", "r11", "memory");
  return pid;
#elif defined(__i386__)
  long pid = 0;
  asm volatile("int $0x80" : "=a"(pid) : "a"(20L) : "memory");
  return pid;
#else
  return -1;
#endif
}

std::string ProcPath(const char* leaf) { return "Z:\\proc\\" + std::to_string(UnixPid()) + "\\" + leaf; }

bool ReadSmallFile(const std::string& path, std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  text.clear();
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return !text.empty();
}

}  // namespace

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long UnixPid() {
  static const long pid = UnderWine() ? LinuxGetPid() : -1;
  return pid;
}

int UnixThreadCount() {
  if (UnixPid() <= 0) return -1;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(ProcPath("task\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return -1;
  int threads = 0;
  do {
    if (entry.cFileName[0] != '.') ++threads;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return threads;
}

double UnixProcessCpuSeconds() {
  std::string stat;
  if (UnixPid() <= 0 || !ReadSmallFile(ProcPath("stat"), stat)) return -1.0;
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const std::string::size_type close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  // After the name come fields 3 (state) onwards; utime and stime are fields 14 and 15.
  std::vector<std::string> fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field && fields.size() < 13;) fields.push_back(field);
  if (fields.size() < 13) return -1.0;
  const unsigned long long ticks = std::strtoull(fields[11].c_str(), nullptr, 10) +
                                   std::strtoull(fields[12].c_str(), nullptr, 10);
  constexpr double TICKS_PER_SECOND = 100.0;  // USER_HZ on Linux
  return static_cast<double>(ticks) / TICKS_PER_SECOND;
}

}  // namespace quorvel::winsupport
