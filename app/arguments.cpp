// SPDX-License-Identifier: MIT
#include "arguments.h"

namespace tonvale {

// Turns the command line into flags, one file name and an error text, in one pass that goes on
// after a problem. An unknown option replaces an error noted earlier, while a second file is
// reported only when there is none yet.
TArguments ParseArguments(const std::vector<std::string>& Args) {
  TArguments out;
  bool options = true;
  for (const std::string& a : Args) {
    if (options && a == "--") {
      // From here on -x.wav is a file name, and so is a second --.
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      out.Help = true;
    } else if (options && a == "--version") {
      out.Version = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      out.Error = "unknown option " + a;
    } else if (out.FileName.empty()) {
      out.FileName = a;
    } else if (out.Error.empty()) {
      out.Error = "one file at most";
    }
  }
  return out;
}

std::string UsageText() {
  return "Usage: tonvale [--help | --version] [--] [FILE.wav]\n"
         "Records sound into memory, plays it back, saves and loads PCM WAV files.\n"
         "\n"
         "  FILE.wav   loaded at start, as Load... would\n"
         "  --help     this text\n"
         "  --version  the program's version\n";
}

}  // namespace tonvale
