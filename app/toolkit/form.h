// SPDX-License-Identifier: MIT
#pragma once
// A top-level window as the form of a layout: fixed size with a single border, a title bar with
// the system menu and close only, centred on the screen when first shown. OnClose runs under
// the error display when the window is closed; the close goes on whatever it does.
#include <QWidget>
#include <functional>

namespace tonvale::toolkit {

class TForm : public QWidget {
  Q_OBJECT

 public:
  explicit TForm(QWidget* Parent = nullptr);
  std::function<void()> OnClose;
  // Runs under the error display whenever the window becomes the active one.
  std::function<void()> OnActivate;
  // Runs once, after the window's first paint.
  std::function<void()> OnFirstPaint;
  // Centres the window on its screen before it is first shown.
  void setVisible(bool Visible) override;

 protected:
  // The layout has been built: labels whose "autoSize" property is set take the size of their
  // text, the window's size and border are fixed, and the controls leave their loading state
  // (their change events run from now on).
  void EndLayout();
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  bool FShown = false;
  bool FPainted = false;
};

}  // namespace tonvale::toolkit
