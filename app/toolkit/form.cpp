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

// Centred before it is first shown, so that the window is made where it is to be instead of
// being moved there once made: that would cost round trips to the display server before the
// first frame (the frame's margins, the new place), and a frame has no margins before it is
// first shown anyway. The place is the window's own, not its frame's, as a move once made
// would take it (a move before would take it for the frame's).
void TForm::setVisible(bool Visible) {
  if (Visible && !FShown) {
    FShown = true;
    if (QScreen* s = screen()) {
      const QRect area = s->availableGeometry();
      setGeometry(QRect(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2), size()));
    }
  }
  QWidget::setVisible(Visible);
}

}  // namespace tonvale::toolkit
