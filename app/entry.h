#pragma once
// The program after the application object exists: creates the window, runs the event loop until
// it has been closed, then destroys it. An error while the window is created is shown and the
// result is 1.
namespace tonvale {

int RunMainWindow();

}  // namespace tonvale
