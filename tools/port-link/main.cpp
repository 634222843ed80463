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
#include <string>

#include "PortLink.h"
#include "Tap.h"

namespace {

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
    "there). init points every unattached link of COM1..COM9 at the placeholder.\n"
    "tap gives COMn a pseudo-terminal and relays every byte between it and the device\n"
    "(opened at 115200 8N1, raw) at once, appending each chunk to FILE (created anew) as\n"
    "'<seconds.millis> > HEX' (program to module) or '<seconds.millis> < HEX' (module to\n"
    "program), flushed line by line; it runs until SIGINT or SIGTERM, then detaches COMn.\n"
    "The serial dir is QUORVEL_SERIAL_DIR, else --serial-dir, else\n"
    "<dir of this program>/../serial.\n"
    "status prints missing, absent <target>, dangling <target> or attached <target>.\n"
    "Exit status: 0 done, 1 refused or failed (for tap also: the device has gone),\n"
    "2 bad command line.\n";

struct Request {
  std::string action;
  int com = 0;
  std::string device;
  std::string recordPath;
  std::string serialDir;
};

int BadInput(const std::string& why) {
  std::fprintf(stderr, "quorvel-port-link: %s\n%s", why.c_str(), USAGE);
  return 2;
}

bool ParseCom(const char* text, int& com) {
  if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '9') return false;
  com = text[0] - '0';
  return true;
}

std::string ExecutablePath() {
  char buffer[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

int Perform(const Request& r) {
  using namespace quorvel::ports;
  const std::string dir = ResolveSerialDir(r.serialDir, std::getenv("QUORVEL_SERIAL_DIR"), ExecutablePath());
  std::string error;
  if (r.action == "tap") return quorvel::portlink::RunTap({r.com, r.device, r.recordPath, dir});
  if (r.action == "status") {
    const PortLinkState state = QueryPortLink(dir, r.com);
    const char* names[] = {"missing", "absent", "dangling", "attached"};
    std::printf("%s%s%s\n", names[static_cast<int>(state.status)], state.target.empty() ? "" : " ",
                state.target.c_str());
    return 0;
  }
  bool ok = false;
  if (r.action == "init") {
    ok = InitPorts(dir, error);
  } else {
    ok = r.action == "attach" ? AttachPort(dir, r.com, r.device, error) : DetachPort(dir, r.com, r.device, error);
  }
  if (!ok) std::fprintf(stderr, "quorvel-port-link: %s\n", error.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc < 2) return BadInput("missing action");
  request.action = argv[1];
  if (request.action != "attach" && request.action != "detach" && request.action != "status" &&
      request.action != "init" && request.action != "tap") {
    return BadInput("unknown action " + request.action);
  }
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return BadInput(name + " needs a value");
    const char* value = argv[i + 1];
    if (name == "--com") {
      if (!ParseCom(value, request.com)) return BadInput("--com needs a port number from 1 to 9");
    } else if (name == "--device") {
      request.device = value;
    } else if (name == "--record") {
      request.recordPath = value;
    } else if (name == "--serial-dir") {
      request.serialDir = value;
    } else {
      return BadInput("unknown option " + name);
    }
  }
  if (request.action == "init") {
    if (request.com != 0 || !request.device.empty()) return BadInput("init takes only --serial-dir");
  } else if (request.com == 0) {
    return BadInput("--com is required");
  }
  if ((request.action == "attach" || request.action == "tap") && request.device.empty()) {
    return BadInput(request.action + " needs --device");
  }
  if ((request.action == "tap") != !request.recordPath.empty()) {
    return BadInput(request.action == "tap" ? "tap needs --record" : "--record belongs to tap");
  }
  return Perform(request);
}
