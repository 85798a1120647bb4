// SPDX-License-Identifier: MIT
#pragma once
// Joins the platform's main-thread hand-off to the Qt event loop: whenever a worker queues a call
// for the main thread, a queued call of CheckSynchronize is posted to the application object.

namespace tonvale::toolkit {

class TMainThreadHook {
 public:
  // Needs the application object; installs the hook.
  TMainThreadHook();
  // Removes the hook and runs what is still queued.
  ~TMainThreadHook();
  TMainThreadHook(const TMainThreadHook&) = delete;
  TMainThreadHook& operator=(const TMainThreadHook&) = delete;
};

}  // namespace tonvale::toolkit
