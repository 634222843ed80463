// The tap: a relay between the program's COM port and a real device that records the line.
//
// The program gets a pseudo-terminal, linked as COMn exactly as attach would link the device;
// the device is opened at 115200 8N1, raw. Every chunk read on either side is passed on to the
// other at once and appended to the recording (see tools/recording) with its time and direction.
#pragma once

#include <string>

namespace quorvel::portlink {

struct TapRequest {
  int com = 0;
  std::string device;
  std::string recordPath;
  std::string serialDir;
};

// Runs until SIGINT or SIGTERM (status 0) or until the device or the recording fails (status 1).
// The port is detached at the end.
int RunTap(const TapRequest& request);

}  // namespace quorvel::portlink
