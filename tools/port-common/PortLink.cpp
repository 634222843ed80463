/*
 * Keeps the comN links of a serial directory pointing either at a device or at the placeholder
 * directory. Attaching, detaching and initialising first classify the present link with readlink
 * and stat, then leave it, refuse or replace it. Replacement goes through PointLinkAt, after the
 * placeholder directory is known to exist. Nothing is remembered between calls, so the links
 * themselves are the only state.
 */
#include "PortLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "SystemCalls.h"

namespace quorvel::ports {

namespace {

// readlink reads the link itself, so a target comes back even when nothing exists there; a missing
// path or one that is not a link gives nullopt. It writes no terminating zero, hence the explicit
// length.
std::optional<std::string> ReadLinkTarget(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  if (n < 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Creates each parent in turn. For "/a/b" the search starts at index 1, so the prefixes are "/a"
// and then, once find returns npos, the whole "/a/b".
bool MakeDirectories(const std::string& dir, std::string& error) {
  std::string::size_type slash = 0;
  do {
    slash = dir.find('/', slash + 1);
    const std::string prefix = dir.substr(0, slash);
    // continue goes to the loop condition, so the last prefix still ends the loop. EEXIST counts
    // as success because parents usually exist already.
    if (prefix.empty() || mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST) continue;
    error = SystemError("cannot create " + prefix);
    return false;
  } while (slash != std::string::npos);
  return true;
}

// "/x/y" gives "/x", "/y" gives "/" and a bare "y" gives ".".
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakePlaceholder(const std::string& serialDir, std::string& error) {
  if (!MakeDirectories(serialDir, error)) return false;
  const std::string placeholder = PlaceholderPath(serialDir);
  if (mkdir(placeholder.c_str(), 0777) != 0 && errno != EEXIST) {
    error = SystemError("cannot create " + placeholder);
    return false;
  }
  // EEXIST does not say what kind of entry is there, so a plain file of that name must be told
  // apart from a directory here.
  struct stat info {};
  if (stat(placeholder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  error = placeholder + " is in the way: it must be a directory";
  return false;
}

// Replaces comN by a link to target in one step: a reader sees the old link or the new one.
bool PointLinkAt(const std::string& serialDir, int com, const std::string& target, std::string& error) {
  const std::string path = PortLinkPath(serialDir, com);
  // The temporary link lies in the same directory because rename cannot cross file systems, and
  // the process id keeps two running tools from sharing a name.
  const std::string temporary = serialDir + "/.com" + std::to_string(com) + ".tmp." + std::to_string(getpid());
  // symlink fails when the name exists, so a leftover from an earlier process with the same id is
  // removed first.
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = SystemError("cannot create link " + temporary);
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    // The message is built before unlink, which could change errno.
    error = SystemError("cannot rename " + temporary + " to " + path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool PointAtPlaceholder(const std::string& serialDir, int com, std::string& error) {
  return MakePlaceholder(serialDir, error) && PointLinkAt(serialDir, com, PLACEHOLDER_TARGET, error);
}

}  // namespace

const char PLACEHOLDER_TARGET[] = "absent";

std::string PortLinkPath(const std::string& serialDir, int com) { return serialDir + "/com" + std::to_string(com); }

std::string PlaceholderPath(const std::string& serialDir) { return serialDir + "/" + PLACEHOLDER_TARGET; }

// Anything at the path that is not a link counts as Missing, since readlink fails on it. A target
// that stat cannot reach for whatever reason counts as Dangling.
PortLinkState QueryPortLink(const std::string& serialDir, int com) {
  const std::string path = PortLinkPath(serialDir, com);
  const std::optional<std::string> target = ReadLinkTarget(path);
  if (!target) return {LinkStatus::Missing, std::string()};
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {LinkStatus::Dangling, *target};  // stat follows the link
  // No device is a directory, and Wine refuses to open a port whose link leads to one.
  return {S_ISDIR(info.st_mode) ? LinkStatus::Absent : LinkStatus::Attached, *target};
}

bool AttachPort(const std::string& serialDir, int com, const std::string& target, std::string& error) {
  const PortLinkState state = QueryPortLink(serialDir, com);
  // Targets are compared as text. Attaching the same target again passes and simply renews the
  // link.
  if (state.status == LinkStatus::Attached && state.target != target) {
    error = "COM" + std::to_string(com) + " is already attached to " + state.target + " (" +
            PortLinkPath(serialDir, com) + ")";
    return false;
  }
  // The placeholder is made too: the later detach must not depend on it appearing.
  return MakePlaceholder(serialDir, error) && PointLinkAt(serialDir, com, target, error);
}

bool DetachPort(const std::string& serialDir, int com, const std::string& target, std::string& error) {
  const PortLinkState state = QueryPortLink(serialDir, com);
  // An empty target matches whatever is linked. A dangling link with a different target is left
  // alone too, while a dangling one that matches goes on to the placeholder.
  const bool someoneElses = state.status != LinkStatus::Missing && !target.empty() && state.target != target;
  if (someoneElses || state.status == LinkStatus::Absent) return true;
  return PointAtPlaceholder(serialDir, com, error);
}

bool InitPorts(const std::string& serialDir, std::string& error) {
  if (!MakePlaceholder(serialDir, error)) return false;
  // A missing COM3 gets a link and a missing COM12 is skipped, but a dangling COM12 is repointed.
  // The first failure ends the loop and keeps the links already made.
  for (int com = FIRST_COM; com <= LAST_COM; ++com) {
    const LinkStatus status = QueryPortLink(serialDir, com).status;
    if (status == LinkStatus::Attached || status == LinkStatus::Absent) continue;
    if (status == LinkStatus::Missing && com > LAST_ALWAYS_LINKED_COM) continue;  // not used yet
    if (!PointLinkAt(serialDir, com, PLACEHOLDER_TARGET, error)) return false;
  }
  return true;
}

// The environment value wins even over the command line; null and empty both count as unset.
// "/x/bin/tool" leads to "/x/bin/../serial", and an empty exePath to "./../serial", relative to
// the working directory.
std::string ResolveSerialDir(const std::string& fromCommandLine, const char* envValue, const std::string& exePath) {
  if (envValue != nullptr && envValue[0] != '\0') return envValue;
  if (!fromCommandLine.empty()) return fromCommandLine;
  return DirectoryOf(exePath) + "/../serial";
}

}  // namespace quorvel::ports
