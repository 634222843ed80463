// The simulator's main loop: one poll() over the pty master, the module's clock, and the
// ways to end (quit file, lifetime, SIGINT/SIGTERM).
#pragma once

#include <memory>
#include <string>

#include "ModuleBehaviour.h"
#include "Options.h"

namespace quorvel::sim {

// Sets up the line, attaches the port, runs `module` until told to end, detaches. Returns the
// exit status.
int RunSimulator(const SimOptions& options, const std::string& serialDir, std::unique_ptr<CModuleBehaviour> module);

}  // namespace quorvel::sim
