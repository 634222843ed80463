// quorvel-port-link: attaches a real serial device as COMn of the Wine prefix, or detaches it,
// or puts a recording relay (the tap, see Tap.h) between them.
//   quorvel-port-link attach --com N --device /dev/ttyUSB0
//   quorvel-port-link tap --com N --device /dev/ttyUSB0 --record FILE
//   quorvel-port-link detach --com N [--device /dev/ttyUSB0]
//   quorvel-port-link status --com N
//   quorvel-port-link init
// The link lives in QUORVEL_SERIAL_DIR (else --serial-dir DIR, else <dir of this program>/../serial).
// Exit status: 0 done, 1 refused or failed, 2 bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "PortLink.h"
#include "Tap.h"

namespace {

using namespace quorvel::ports;

const char USAGE[] =
    "usage: quorvel-port-link attach --com N --device PATH [--serial-dir DIR]\n"
    "       quorvel-port-link tap --com N --device PATH --record FILE [--serial-dir DIR]\n"
    "       quorvel-port-link detach --com N [--device PATH] [--serial-dir DIR]\n"
    "       quorvel-port-link status --com N [--serial-dir DIR]\n"
    "       quorvel-port-link init [--serial-dir DIR]\n"
    "Makes COMn of the Wine prefix the device PATH through the link <serial dir>/comn.\n"
    "A port without a device links to the placeholder directory <serial dir>/absent, so that\n"
    "it cannot be opened. attach refuses when COMn is attached to another existing device;\n"
    "detach points the link back at the placeholder (with --device only if it still points\n"
    "there). init points every unattached link at the placeholder: COM1..COM9, and each\n"
    "higher port that has a link (one made when the port was first used).\n"
    "N is a port number " QUORVEL_COM_RANGE_TEXT ".\n"
    "tap gives COMn a pseudo-terminal and relays every byte between it and the device\n"
    "(opened at 115200 8N1, raw) at once, appending each chunk to FILE (created anew) as\n"
    "'<seconds.millis> > HEX' (program to module) or '<seconds.millis> < HEX' (module to\n"
    "program), flushed line by line; it runs until SIGINT or SIGTERM, then detaches COMn.\n"
    "The serial dir is QUORVEL_SERIAL_DIR, else --serial-dir, else\n"
    "<dir of this program>/../serial.\n"
    "status prints missing, absent <target>, dangling <target> or attached <target>.\n"
    "Exit status: 0 done, 1 refused or failed (for tap also: the device has gone),\n"
    "2 bad command line.\n";

enum class Action { Attach, Tap, Detach, Status, Init };

struct ActionName {
  Action action;
  const char* name;
};

// Read in both directions, by ParseAction and NameOf. A new action needs a row here as well as a
// case in Perform.
constexpr ActionName ACTION_NAMES[] = {
    {Action::Attach, "attach"}, {Action::Tap, "tap"},   {Action::Detach, "detach"},
    {Action::Status, "status"}, {Action::Init, "init"},
};

std::optional<Action> ParseAction(const std::string& text) {
  for (const ActionName& known : ACTION_NAMES) {
    if (text == known.name) return known.action;
  }
  return std::nullopt;
}

// An action without a row gives an empty name.
std::string NameOf(Action action) {
  for (const ActionName& known : ACTION_NAMES) {
    if (known.action == action) return known.name;
  }
  return std::string();
}

// com 0 and empty strings mean that the option was not given; ProblemWithOptions relies on this.
struct Request {
  Action action = Action::Status;
  int com = 0;
  std::string device;
  std::string recordPath;
  std::string serialDir;
};

// Returns the exit status for a bad command line, so main can return the call directly.
int BadInput(const std::string& why) {
  std::fprintf(stderr, "quorvel-port-link: %s\n%s", why.c_str(), USAGE);
  return 2;
}

// A port number as written plainly (no sign, blanks or leading zeros).
bool ParseCom(const std::string& text, int& com) {
  // Comparing with the printed form of each number rejects "07", "+7" and "7x" without extra
  // checks. com is unchanged when nothing matches.
  for (int n = FIRST_COM; n <= LAST_COM; ++n) {
    if (text != std::to_string(n)) continue;
    com = n;
    return true;
  }
  return false;
}

// Gives an empty string when the link cannot be read; ResolveSerialDir then falls back to a path
// relative to the working directory.
std::string ExecutablePath() {
  char buffer[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Reads the options after the action; empty when they read well, else what is wrong.
std::string ReadOptions(int argc, char** argv, Request& request) {
  // Options come in name and value pairs after the program name and the action. The word after a
  // name is taken as its value even if it starts with dashes, and a repeated option keeps the last
  // value.
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    // Checked before the name is recognised. With "attach --com 3 --device", argc is 5 and i is 4,
    // so this reports that --device needs a value.
    if (i + 1 >= argc) return name + " needs a value";
    const char* value = argv[i + 1];
    if (name == "--com") {
      if (!ParseCom(value, request.com)) {
        return "--com needs a port number from " + std::to_string(FIRST_COM) + " to " + std::to_string(LAST_COM);
      }
    } else if (name == "--device") {
      request.device = value;
    } else if (name == "--record") {
      request.recordPath = value;
    } else if (name == "--serial-dir") {
      request.serialDir = value;
    } else {
      return "unknown option " + name;
    }
  }
  return std::string();
}

// Whether the options fit the action: empty when they do, else what is wrong.
std::string ProblemWithOptions(const Request& r) {
  if (r.action == Action::Init) {
    // --record is not tested here; with init it reaches the last check below, which says that it
    // belongs to tap.
    if (r.com != 0 || !r.device.empty()) return "init takes only --serial-dir";
  } else if (r.com == 0) {
    return "--com is required";
  }
  // detach may omit the device, which makes DetachPort release the port whatever it points at.
  if ((r.action == Action::Attach || r.action == Action::Tap) && r.device.empty()) {
    return NameOf(r.action) + " needs --device";
  }
  // True when exactly one of the two holds: tap without a recording path, or a recording path
  // without tap. The action then tells which message fits.
  if ((r.action == Action::Tap) != !r.recordPath.empty()) {
    return r.action == Action::Tap ? "tap needs --record" : "--record belongs to tap";
  }
  return std::string();
}

void PrintStatus(const PortLinkState& state) {
  // Indexed by the numeric value of LinkStatus, so the order must follow its enumerators. A
  // missing link has no target and prints its name alone, without a trailing space.
  const char* names[] = {"missing", "absent", "dangling", "attached"};
  std::printf("%s%s%s\n", names[static_cast<int>(state.status)], state.target.empty() ? "" : " ",
              state.target.c_str());
}

// Carries out a request that has already passed ProblemWithOptions. Status and tap return from
// inside the switch; the other actions share the error report and exit status at the end.
int Perform(const Request& r) {
  const std::string dir = ResolveSerialDir(r.serialDir, std::getenv("QUORVEL_SERIAL_DIR"), ExecutablePath());
  std::string error;
  bool ok = false;
  switch (r.action) {
    case Action::Tap:
      // The braces fill TapRequest by position, so the values must keep the order of its fields.
      // RunTap prints its own errors and its result becomes the exit status.
      return quorvel::portlink::RunTap({r.com, r.device, r.recordPath, dir});
    case Action::Status:
      PrintStatus(QueryPortLink(dir, r.com));
      // Any link state counts as success; scripts must read the printed word, not the exit status.
      return 0;
    case Action::Init:
      ok = InitPorts(dir, error);
      break;
    case Action::Attach:
      ok = AttachPort(dir, r.com, r.device, error);
      break;
    case Action::Detach:
      ok = DetachPort(dir, r.com, r.device, error);
      break;
  }
  if (!ok) std::fprintf(stderr, "quorvel-port-link: %s\n", error.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the first argument. After an action, --help is read as an option
  // name and rejected.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc < 2) return BadInput("missing action");
  const std::optional<Action> action = ParseAction(argv[1]);
  if (!action) return BadInput(std::string("unknown action ") + argv[1]);
  Request request;
  request.action = *action;
  // The options are checked against the action only if they read well, so the first problem is the
  // one reported, and no link is touched until both steps pass.
  std::string problem = ReadOptions(argc, argv, request);
  if (problem.empty()) problem = ProblemWithOptions(request);
  return problem.empty() ? Perform(request) : BadInput(problem);
}
