// SPDX-License-Identifier: MIT
#pragma once
// The program after the application object exists: creates the window, offers back a recording
// left unsaved, shows the window, loads FileName (when given, and nothing was restored) as
// Load... would, runs the event loop until the window has been closed, then destroys it. An
// error while the window is created is shown and the result is 1; a file that cannot be loaded
// is shown as Load... shows it, and the window stays empty.
#include <string>

namespace tonvale {

int RunMainWindow(const std::string& FileName = "");

}  // namespace tonvale
