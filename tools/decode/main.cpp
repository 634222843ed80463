// quorvel-decode: prints the reports in a captured serial byte stream (see --help).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "DecodeCommand.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quorvel::decode::RunDecode(args, stdin, std::cout, std::cerr);
}
