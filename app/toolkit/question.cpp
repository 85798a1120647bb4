// SPDX-License-Identifier: MIT
#include "toolkit/question.h"

#include <QApplication>
#include <QMessageBox>

namespace tonvale::toolkit {

namespace {

// Gets a yes or no from the installed presenter or, when there is none, from a modal message box
// over the active window.
TQuestionPresenter& Presenter() {
  static TQuestionPresenter presenter;
  return presenter;
}

}  // namespace

bool AskYesNo(const std::string& Question) {
  if (Presenter()) return Presenter()(Question);
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), QString::fromStdString(Question),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setObjectName("QuestionMessageBox");
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  // exec() runs a nested event loop, so other handlers may run before the answer returns; a result
  // other than Yes counts as No.
  return box.exec() == QMessageBox::Yes;
}

void SetQuestionPresenter(TQuestionPresenter Value) { Presenter() = std::move(Value); }

}  // namespace tonvale::toolkit
