// SPDX-License-Identifier: MIT
// Tonvale: records sound into memory, plays it back, saves and loads PCM WAV files.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "entry.h"
#include "toolkit/main_thread.h"
#include "toolkit/start_up.h"

int main(int argc, char** argv) {
  // The line is the program's alone (the toolkit takes its settings from the environment), and
  // help, version and a bad argument need no display.
  const tonvale::TArguments args = tonvale::ParseArguments({argv + (argc > 0 ? 1 : 0), argv + argc});
  if (!args.Error.empty()) {
    std::fprintf(stderr, "tonvale: %s\n%s", args.Error.c_str(), tonvale::UsageText().c_str());
    return 2;
  }
  if (args.Help) return std::fputs(tonvale::UsageText().c_str(), stdout) < 0;
  if (args.Version) return std::puts("tonvale " TONVALE_VERSION) < 0;
  tonvale::toolkit::TFontConfigLoad fonts;  // read while the toolkit connects to the display
  int qtArgc = argc > 0 ? 1 : 0;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName("Tonvale");
  QApplication::setApplicationVersion(TONVALE_VERSION);
  QApplication::setDesktopFileName("tonvale");
  tonvale::toolkit::TMainThreadHook hook;
  fonts.Wait();
  return tonvale::RunMainWindow(args.FileName);
}
