// SPDX-License-Identifier: MIT
// The reference for the window benchmark: the smallest Qt Widgets program that shows a window,
// built like the Tonvale window. With --label the same window holds one label, so it loads the
// fonts that any text needs and the empty window never does.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Tonvale reference window");
  window.resize(640, 360);
  if (label) new QLabel("Samples per second", &window);
  window.show();
  return app.exec();
}
