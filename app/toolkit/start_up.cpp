// SPDX-License-Identifier: MIT
#include "toolkit/start_up.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFontMetrics>
#include <system_error>
#include <thread>

namespace tonvale::toolkit {

void PrepareFirstWindow() {
  std::thread bus;
  try {
    bus = std::thread([] { QDBusConnection::sessionBus(); });
  } catch (const std::system_error&) {  // no thread to spare: the bridge connects as it would
  }
  QFontMetrics(QApplication::font()).boundingRect(QStringLiteral("Tonvale"));
  if (bus.joinable()) bus.join();
}

}  // namespace tonvale::toolkit
