// SPDX-License-Identifier: MIT
#include "toolkit/form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QScreen>

#include "toolkit/error_display.h"
#include "toolkit/trackbar.h"

namespace tonvale::toolkit {

TForm::TForm(QWidget* Parent) : QWidget(Parent) {}

void TForm::EndLayout() {
  for (QLabel* label : findChildren<QLabel*>())
    if (label->property("autoSize").toBool()) label->resize(label->sizeHint());
  setFixedSize(size());
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  for (TTrackBar* bar : findChildren<TTrackBar*>()) bar->Loaded();
}

void TForm::closeEvent(QCloseEvent* Event) {
  if (OnClose) Guard(OnClose);
  Event->accept();
}

void TForm::paintEvent(QPaintEvent* Event) {
  QWidget::paintEvent(Event);
  if (FPainted) return;
  FPainted = true;
  if (OnFirstPaint) OnFirstPaint();
}

void TForm::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && isActiveWindow() && OnActivate) Guard(OnActivate);
}

void TForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (FShown) return;
  FShown = true;
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
}

}  // namespace tonvale::toolkit
