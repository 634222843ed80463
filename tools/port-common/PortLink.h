// COM ports of the Wine prefix are links <serial dir>/comN. A port is attached while its link
// leads to a device. A port without a device must still have its link, pointing at the
// placeholder directory <serial dir>/absent: with no link, or a dangling one, Wine falls back
// to the machine's own /dev/ttyS<N-1>, and "COMn" would open. A link to a directory makes every
// open of the port fail (ERROR_ACCESS_DENIED), as for a port that is not there.
// All attaching and detaching goes through here.
#pragma once

#include <string>

namespace quorvel::ports {

// The range of COM numbers, from tools/port-common/com-range (shared with the scripts).
constexpr int FIRST_COM = QUORVEL_FIRST_COM;
constexpr int LAST_COM = QUORVEL_LAST_COM;
#define QUORVEL_TEXT_OF(x) #x
#define QUORVEL_TEXT(x) QUORVEL_TEXT_OF(x)
// The range as usage texts show it, "1..256".
#define QUORVEL_COM_RANGE_TEXT QUORVEL_TEXT(QUORVEL_FIRST_COM) ".." QUORVEL_TEXT(QUORVEL_LAST_COM)
// The ports every prefix has; a port above them gets its link when it is first used.
constexpr int LAST_ALWAYS_LINKED_COM = 9;

enum class LinkStatus {
  Missing,   // no link: the prefix is not prepared (the port would reach the machine's ttyS)
  Absent,    // the link leads to the placeholder (any directory): the port does not open
  Dangling,  // a link whose target is gone (left behind by a process that died)
  Attached,  // a link to an existing device
};

struct PortLinkState {
  LinkStatus status = LinkStatus::Missing;
  std::string target;  // where the link points, when there is one
};

std::string PortLinkPath(const std::string& serialDir, int com);
// The directory every unattached link points at.
std::string PlaceholderPath(const std::string& serialDir);
// The target written into unattached links: relative, so the serial dir may move.
extern const char PLACEHOLDER_TARGET[];

PortLinkState QueryPortLink(const std::string& serialDir, int com);

// Points comN at target, atomically (a link under a temporary name renamed over comN), so
// whoever sees the link can open the device at once. Creates serialDir when missing.
// Refuses when the port is attached to another existing device; replaces the placeholder,
// a dangling link or no link.
bool AttachPort(const std::string& serialDir, int com, const std::string& target, std::string& error);

// Points comN back at the placeholder if it still points at target (whatever it points at
// when target is empty); a missing link gets the placeholder too. True when the port is
// absent afterwards or was left alone because it belongs to someone else.
bool DetachPort(const std::string& serialDir, int com, const std::string& target, std::string& error);

// Creates the placeholder and points every port that is not attached at it: COM1 to COM9, and
// each port above them that has a link (it has been used). Attached ports are left as they
// are. Safe to repeat.
bool InitPorts(const std::string& serialDir, std::string& error);

// QUORVEL_SERIAL_DIR when set, else the given directory, else <dir of exe>/../serial.
std::string ResolveSerialDir(const std::string& fromCommandLine, const char* envValue, const std::string& exePath);

}  // namespace quorvel::ports
