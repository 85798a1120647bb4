// SPDX-License-Identifier: MIT
#pragma once
// The real window, offscreen, against the virtual driver with a manual clock. The completion
// passes reach the main thread through the Qt event loop, as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form_main.h"
#include "recovery.h"
#include "store.h"
#include "toolkit/error_display.h"
#include "toolkit/main_thread.h"
#include "toolkit/question.h"
#include "virtual_scope.h"

namespace tonvale::test {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows' recovery files go to a folder of this run.
    char state[] = "/tmp/tonvale-state-XXXXXX";
    ASSERT_NE(mkdtemp(state), nullptr);
    StateHome = state;
    setenv("XDG_STATE_HOME", state, 1);
    static int argc = 1;
    static char name[] = "tonvale_app_tests";
    static char* argv[] = {name, nullptr};
    App = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Tonvale");
    QApplication::setQuitOnLastWindowClosed(false);
    Hook = std::make_unique<toolkit::TMainThreadHook>();
  }
  void TearDown() override {
    Hook.reset();
    App.reset();
    std::filesystem::remove_all(StateHome);
  }
  std::string StateHome;
  std::unique_ptr<QApplication> App;
  std::unique_ptr<toolkit::TMainThreadHook> Hook;
};
inline auto* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// Serves the event loop until Done holds (at most a few seconds).
inline bool ProcessUntil(const std::function<bool()>& Done) { return QTest::qWaitFor(Done, 5000); }

// Bytes that differ from their neighbours.
inline std::vector<uint8_t> Pattern(size_t Count, uint32_t Seed = 1) {
  std::vector<uint8_t> out(Count);
  uint32_t x = Seed * 2654435761u + 12345u;
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Answers the next file dialog the window opens: with Path, or cancels when Path is empty.
// Also records the filters and suffix the dialog showed.
struct TDialogAnswer {
  QStringList Filters;
  QString Suffix;
  bool Seen = false;
};
inline std::shared_ptr<TDialogAnswer> AnswerNextDialog(const std::string& Path) {
  auto answer = std::make_shared<TDialogAnswer>();
  auto* poll = new QTimer();
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, answer, Path] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    answer->Seen = true;
    answer->Filters = dialog->nameFilters();
    answer->Suffix = dialog->defaultSuffix();
    poll->stop();
    poll->deleteLater();
    if (Path.empty()) {
      dialog->reject();
    } else {
      dialog->selectFile(QString::fromStdString(Path));
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  poll->start();
  return answer;
}

class WindowTest : public ::testing::Test {
 protected:
  // Devices are added by the test before Create.
  void Create() {
    toolkit::SetErrorPresenter([this](const std::string& m) { Errors.push_back(m); });
    DataSize = PlayIndex = PlayedSize = 0;
    RecordingEnd = TRecordingEnd::reNone;
    form = std::make_unique<TFormMain>();
    FormMain = form.get();
    form->Timer->stop();  // ticks are run by the tests
    form->TimerRunsItself = false;
  }
  void TearDown() override {
    form.reset();
    FormMain = nullptr;
    toolkit::SetErrorPresenter({});
    toolkit::SetQuestionPresenter({});
    std::filesystem::remove_all(TRecovery::Folder());
    tonvale::testing::SetRecordingLimit(MaxWaveDataSize);
    tonvale::testing::FailBlockAllocations(-1);
    LoadedFormat = {};
  }
  // A click as the user gives it: errors go to the error display.
  static void Click(QPushButton* Button) {
    ASSERT_TRUE(Button->isEnabled()) << Button->objectName().toStdString();
    Button->click();
  }
  void Tick() { toolkit::Guard([this] { form->TimerTimer(form->Timer); }); }

  // Lets Bytes of input pass on the recorder, one block's time at a time so the passes refill.
  void RecordBytes(uint64_t Bytes, uint32_t FrameBytes) {
    while (Bytes > 0) {
      const uint64_t step = std::min<uint64_t>(Bytes, BlockSize);
      const int64_t before = DataSize;
      v->AdvanceFrames(step / FrameBytes);
      if (step == BlockSize) {
        EXPECT_TRUE(ProcessUntil([&] { return DataSize >= before + BlockSize; }));
      }
      Bytes -= step;
    }
  }

  // "RPSUMLV B": Record, Play, Stop, paUse, resuMe, Load, saVe, then the five boxes; upper case
  // for enabled, '-' for disabled.
  std::string Enabling() const {
    std::string s;
    const std::pair<QWidget*, char> buttons[] = {{form->ButtonRecord, 'R'}, {form->ButtonPlay, 'P'},
                                                 {form->ButtonStop, 'S'},   {form->ButtonPause, 'U'},
                                                 {form->ButtonResume, 'M'}, {form->ButtonLoad, 'L'},
                                                 {form->ButtonSave, 'V'}};
    for (const auto& [w, c] : buttons) s += w->isEnabled() ? c : '-';
    s += ' ';
    for (QWidget* w : {static_cast<QWidget*>(form->ComboBoxInput), static_cast<QWidget*>(form->ComboBoxOutput),
                       static_cast<QWidget*>(form->ComboBoxSamplesPerSecond),
                       static_cast<QWidget*>(form->ComboBoxBitsPerSample),
                       static_cast<QWidget*>(form->ComboBoxChannels)})
      s += w->isEnabled() ? 'B' : '-';
    return s;
  }

  TVirtualScope v;
  std::unique_ptr<TFormMain> form;
  std::vector<std::string> Errors;
};

}  // namespace tonvale::test
