// The quorvel-decode command, apart from the process: arguments in, exit status out.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::decode {

constexpr int EXIT_DECODED = 0;
constexpr int EXIT_BAD_USE_OR_INPUT = 2;

// `args` are the arguments after the program name. Reads the capture from the named file, or
// from `standardInput` when none (or "-") is named. The whole input is read and parsed before
// anything is decoded, so bad hex input prints no report at all.
int RunDecode(const std::vector<std::string>& args, std::FILE* standardInput, std::ostream& out,
              std::ostream& err);

}  // namespace quorvel::decode
