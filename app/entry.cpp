#include "entry.h"

#include <QApplication>

#include "form_main.h"
#include "toolkit/busy_cursor.h"
#include "toolkit/error_display.h"

namespace tonvale {

int RunMainWindow(const std::string& FileName) {
  try {
    FormMain = new TFormMain();
  } catch (...) {
    toolkit::ShowErrorMessage(toolkit::ExceptionMessage(std::current_exception()));
    return 1;
  }
  const bool restored = FormMain->OfferRecovery();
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
