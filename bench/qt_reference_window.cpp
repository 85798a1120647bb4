// SPDX-License-Identifier: MIT
// The reference for the window benchmark: the smallest Qt Widgets program that shows a window,
// built like the Tonvale window. With --label the same window lays out one label, so it measures
// a text before it is shown, as any window with text does: the fonts that the empty window never
// loads (a label without a layout loads them only for its first paint).
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Tonvale reference window");
  window.resize(640, 360);
  if (label) (new QVBoxLayout(&window))->addWidget(new QLabel("Samples per second"));
  window.show();
  return app.exec();
}
