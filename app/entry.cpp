#include "entry.h"

#include <QApplication>

#include "form_main.h"
#include "toolkit/error_display.h"

namespace tonvale {

int RunMainWindow() {
  try {
    FormMain = new TFormMain();
  } catch (...) {
    toolkit::ShowErrorMessage(toolkit::ExceptionMessage(std::current_exception()));
    return 1;
  }
  FormMain->OfferRecovery();
  FormMain->show();
  const int result = QApplication::exec();
  delete FormMain;
  FormMain = nullptr;
  return result;
}

}  // namespace tonvale
