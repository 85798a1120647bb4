// SPDX-License-Identifier: MIT
#include "toolkit/question.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tonvale::toolkit {

namespace {

// Gets a yes or no from the installed presenter or, when there is none, from a modal message box
// over the active window.
TQuestionPresenter& Presenter() {
  static TQuestionPresenter presenter;
  return presenter;
}

}  // namespace

size_t Ask(const std::string& Question, const std::vector<std::string>& Answers, size_t EscapeAnswer) {
  if (Presenter()) return Presenter()(Question, Answers);
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), QString::fromStdString(Question),
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setObjectName("QuestionMessageBox");
  std::vector<QPushButton*> buttons;
  for (size_t i = 0; i < Answers.size(); ++i)
    buttons.push_back(box.addButton(QString::fromStdString(Answers[i]),
                                    i == 0 ? QMessageBox::AcceptRole
                                           : (i == EscapeAnswer ? QMessageBox::RejectRole : QMessageBox::ActionRole)));
  if (!buttons.empty()) box.setDefaultButton(buttons.front());
  if (EscapeAnswer < buttons.size()) box.setEscapeButton(buttons[EscapeAnswer]);
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return i;
  return EscapeAnswer;
}

void SetQuestionPresenter(TQuestionPresenter Value) { Presenter() = std::move(Value); }

}  // namespace tonvale::toolkit
