// SPDX-License-Identifier: MIT
// The reference for the window benchmark: the smallest Qt Widgets program that shows a window,
// built like the Tonvale window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Tonvale reference window");
  window.resize(640, 360);
  window.show();
  return app.exec();
}
