// SPDX-License-Identifier: MIT
#include "toolkit/start_up.h"

#include <dlfcn.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFontMetrics>
#include <system_error>

namespace tonvale::toolkit {

namespace {

// A thread running Work, or none when no thread can be had (the work is then done where it
// would have been anyway).
template <typename TWork>
std::thread ThreadOrNone(TWork Work) {
  try {
    return std::thread(Work);
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

TFontConfigLoad::TFontConfigLoad() {
  // Fontconfig comes with the toolkit's libraries, so it is looked up rather than linked; its
  // initialisation may run on any thread, and a second caller finds the configuration read.
  using TInit = int (*)();
  if (const auto init = reinterpret_cast<TInit>(dlsym(RTLD_DEFAULT, "FcInit"))) FThread = ThreadOrNone(init);
}

TFontConfigLoad::~TFontConfigLoad() { Wait(); }

void TFontConfigLoad::Wait() {
  if (FThread.joinable()) FThread.join();
}

void PrepareFirstWindow() {
  std::thread bus = ThreadOrNone([] { QDBusConnection::sessionBus(); });
  QFontMetrics(QApplication::font()).boundingRect(QStringLiteral("Tonvale"));
  if (bus.joinable()) bus.join();
}

}  // namespace tonvale::toolkit
