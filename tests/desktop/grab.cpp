// SPDX-License-Identifier: MIT
// Saves the X screen of $DISPLAY as a PNG: tonvale_grab OUT.png
// Compares two screenshots: tonvale_grab --diff A.png B.png prints "X Y W H", the smallest
// rectangle that holds every pixel that differs, or "none".
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstring>

namespace {

int Diff(const char* A, const char* B) {
  const QImage a(A), b(B);
  if (a.isNull() || b.isNull() || a.size() != b.size()) {
    std::fprintf(stderr, "tonvale_grab: cannot compare %s and %s\n", A, B);
    return 1;
  }
  QRect box;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
  if (box.isNull()) {
    std::printf("none\n");
  } else {
    std::printf("%d %d %d %d\n", box.x(), box.y(), box.width(), box.height());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--diff") == 0) return Diff(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tonvale_grab OUT.png | tonvale_grab --diff A.png B.png\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || !screen->grabWindow(0).save(argv[1], "PNG")) {
    std::fprintf(stderr, "tonvale_grab: cannot grab the screen into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
