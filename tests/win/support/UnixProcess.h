// What the operating system runs for this test process under Wine: its Linux threads (Wine's
// own helper threads included, which the Windows thread list does not show) and its CPU time.
// On Windows itself there is no such view: UnderWine() is false and the rest answers -1.
#pragma once

namespace quorvel::winsupport {

bool UnderWine();
// The Linux process id of this process, -1 when not under Wine.
long UnixPid();
// Threads in /proc/<pid>/task, -1 when unknown.
int UnixThreadCount();
// User + system CPU of the whole process from /proc/<pid>/stat, seconds; -1 when unknown.
double UnixProcessCpuSeconds();

}  // namespace quorvel::winsupport
