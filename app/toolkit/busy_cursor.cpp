// SPDX-License-Identifier: MIT
#include "toolkit/busy_cursor.h"

#include <QApplication>
#include <QCursor>

namespace tonvale::toolkit {

// The cursor changes at the next paint of the pointer: processing nothing but that keeps a long
// copy that follows from showing its old cursor.
TBusyCursor::TBusyCursor() {
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace tonvale::toolkit
