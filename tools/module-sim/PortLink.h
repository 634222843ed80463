// COM ports of the Wine prefix are links <serial dir>/comN to a device; a port exists exactly
// when its link leads to something. All attaching and detaching goes through here.
#pragma once

#include <string>

namespace quorvel::sim {

enum class LinkStatus {
  Absent,    // no link
  Dangling,  // a link whose target is gone (left behind by a process that died)
  Attached,  // a link to an existing device
};

struct PortLinkState {
  LinkStatus status = LinkStatus::Absent;
  std::string target;  // where the link points, when there is one
};

std::string PortLinkPath(const std::string& serialDir, int com);

PortLinkState QueryPortLink(const std::string& serialDir, int com);

// Points comN at target, atomically (a link under a temporary name renamed over comN), so
// whoever sees the link can open the device at once. Creates serialDir when missing.
// Refuses when the port is attached to another existing device; replaces a dangling link.
bool AttachPort(const std::string& serialDir, int com, const std::string& target, std::string& error);

// Removes comN if it still points at target (any link when target is empty). True when the
// link is gone afterwards or was left alone because it belongs to someone else.
bool DetachPort(const std::string& serialDir, int com, const std::string& target, std::string& error);

// QUORVEL_SERIAL_DIR when set, else the given directory, else <dir of exe>/../../serial.
std::string ResolveSerialDir(const std::string& fromCommandLine, const char* envValue, const std::string& exePath);

}  // namespace quorvel::sim
