// SPDX-License-Identifier: MIT
#include "toolkit/error_display.h"

#include <QApplication>
#include <QMessageBox>
#include <new>

namespace tonvale::toolkit {

namespace {

// Turns an exception that leaves a handler into a message for the user. Guard catches it,
// ExceptionMessage chooses the text, and ShowErrorMessage hands that to the installed presenter
// or, when there is none, to a modal box. Showing is set for the whole presentation, and a message
// that arrives meanwhile is dropped.
TErrorPresenter& Presenter() {
  static TErrorPresenter presenter;
  return presenter;
}

// The box's exec() runs a nested event loop, in which other guarded handlers can still fail.
bool Showing = false;

void ShowBox(const std::string& Message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(Message),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setObjectName("ErrorMessageBox");
  box.exec();
}

}  // namespace

std::string ExceptionMessage(const std::exception_ptr& Error) {
  try {
    // Rethrowing gives access to the type, so Error must not be null; bad_alloc is caught ahead of
    // its base, std::exception.
    std::rethrow_exception(Error);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void ShowErrorMessage(const std::string& Message) {
  if (Showing) return;
  Showing = true;
  try {
    if (Presenter()) Presenter()(Message); else ShowBox(Message);
  } catch (...) {
    // A display that fails has nothing left to show its own error with.
  }
  Showing = false;
}

void Guard(const std::function<void()>& Handler) noexcept {
  try {
    Handler();
  } catch (...) {
    std::string message;
    // Building the text allocates and may throw again, which would terminate the program if it
    // left this noexcept function.
    try {
      message = ExceptionMessage(std::current_exception());
    } catch (...) {
      message = "Out of memory";
    }
    ShowErrorMessage(message);
  }
}

void SetErrorPresenter(TErrorPresenter Value) { Presenter() = std::move(Value); }

bool ErrorShowing() { return Showing; }

}  // namespace tonvale::toolkit
