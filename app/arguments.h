// SPDX-License-Identifier: MIT
#pragma once
// The program's command line: tonvale [--help | --version] [--] [FILE.wav]
#include <string>
#include <vector>

namespace tonvale {

struct TArguments {
  bool Help = false;
  bool Version = false;
  std::string FileName;  // loaded at start, as Load... would
  std::string Error;     // set when the line is not one of the above
};

// Args without the program's name.
TArguments ParseArguments(const std::vector<std::string>& Args);

// What --help prints.
std::string UsageText();

}  // namespace tonvale
