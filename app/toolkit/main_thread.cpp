// SPDX-License-Identifier: MIT
#include "toolkit/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "toolkit/error_display.h"
#include "tonvale/platform/thread.h"

namespace tonvale::toolkit {

// Connects the wake-up of the main thread to Qt: each wake posts a queued CheckSynchronize(0) to
// the application object, run under Guard so that no exception reaches the event loop.
TMainThreadHook::TMainThreadHook() {
  QCoreApplication* app = QCoreApplication::instance();
  SetWakeMainThread([app] {
    QMetaObject::invokeMethod(app, [] { Guard([] { CheckSynchronize(0); }); }, Qt::QueuedConnection);
  });
}

TMainThreadHook::~TMainThreadHook() {
  // Unhooked before the last run, so that later wakes post nothing to the application object.
  SetWakeMainThread({});
  CheckSynchronize(0);
}

}  // namespace tonvale::toolkit
