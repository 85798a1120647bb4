// SPDX-License-Identifier: MIT
#include "entry.h"

#include <QApplication>
#include <QTimer>

#include "form_main.h"
#include "toolkit/busy_cursor.h"
#include "toolkit/error_display.h"
#include "toolkit/start_up.h"

namespace tonvale {

int RunMainWindow(const std::string& FileName) {
  toolkit::PrepareFirstWindow();
  try {
    FormMain = new TFormMain(nullptr, true);
  } catch (...) {
    toolkit::ShowErrorMessage(toolkit::ExceptionMessage(std::current_exception()));
    return 1;
  }
  const bool restored = FormMain->OfferRecovery();
  // The device lists come right after the first frame (or shortly, where nothing is painted); a
  // failed device query then ends the program as it would have before the window was shown.
  bool listed = false;
  const auto list = [&listed] {
    if (listed || FormMain == nullptr) return;
    listed = true;
    try {
      FormMain->ListDevices();
    } catch (...) {
      FormMain->hide();
      toolkit::ShowErrorMessage(toolkit::ExceptionMessage(std::current_exception()));
      QApplication::exit(1);
    }
  };
  // Both go with the window, so neither outlives this call.
  FormMain->OnFirstPaint = [list] { QTimer::singleShot(0, FormMain, list); };
  QTimer::singleShot(250, FormMain, list);
  FormMain->show();
  if (!FileName.empty() && !restored) {
    toolkit::Guard([&] {
      toolkit::TBusyCursor busy;
      FormMain->LoadRecording(FileName);
    });
  }
  const int result = QApplication::exec();
  delete FormMain;
  FormMain = nullptr;
  return result;
}

}  // namespace tonvale
