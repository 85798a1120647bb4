// SPDX-License-Identifier: MIT
#pragma once
// The toolkit's slow first steps, taken side by side on the way to the first frame instead of
// one after the other.
#include <thread>

namespace tonvale::toolkit {

// Reads the font configuration (the system's font folders and rules: milliseconds of parsing)
// on a thread of its own, started before the application object, so that it is read while the
// toolkit connects to the display; the toolkit finds it read when it first measures a text.
// Wait, or the destructor, joins the thread. Where the toolkit has no such library, nothing.
class TFontConfigLoad {
 public:
  TFontConfigLoad();
  ~TFontConfigLoad();
  TFontConfigLoad(const TFontConfigLoad&) = delete;
  TFontConfigLoad& operator=(const TFontConfigLoad&) = delete;
  void Wait();

 private:
  std::thread FThread;
};

// Before the first window is built, with the application object: the session bus that the
// accessibility bridge asks for at the first widget that reports a change (where no bus is set,
// an attempt to launch one that blocks for milliseconds) is connected on a thread of its own,
// while this thread loads the fonts that the labels are measured with. Call it on the main thread.
void PrepareFirstWindow();

}  // namespace tonvale::toolkit
