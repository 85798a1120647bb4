// Tonvale: records sound into memory, plays it back, saves and loads PCM WAV files.
#include <QApplication>

#include "entry.h"
#include "toolkit/main_thread.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tonvale");
  QApplication::setDesktopFileName("tonvale");
  tonvale::toolkit::TMainThreadHook hook;
  return tonvale::RunMainWindow();
}
