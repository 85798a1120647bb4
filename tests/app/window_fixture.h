// SPDX-License-Identifier: MIT
#pragma once
// The real window, offscreen, against the virtual driver with a manual clock. The completion
// passes reach the main thread through the Qt event loop, as in the program.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form_main.h"
#include "recovery.h"
#include "recording.h"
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

// The texts of a box's items, in order.
inline std::vector<std::string> Items(QComboBox* Box) {
  std::vector<std::string> out;
  for (int i = 0; i < Box->count(); ++i) out.push_back(Box->itemText(i).toStdString());
  return out;
}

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

// Answers the next file dialog the window opens: with Path, typed into its file name field as a
// person types it, or cancels when Path is empty. Also records the filters and suffix the dialog
// showed. A dialog that does not close on the answer, or a message box it puts up instead, is a
// test failure within seconds, and everything is closed so the test goes on. The answerer stops
// when the last holder of its answer lets go.
struct TDialogAnswer {
  QStringList Filters;
  QString Suffix;
  bool Seen = false;
  // Polls for the dialog; goes with the answer, so nothing is left for an event loop to free.
  std::unique_ptr<QTimer> Poll;
};

inline std::shared_ptr<TDialogAnswer> AnswerNextDialog(const std::string& Path) {
  auto answer = std::make_shared<TDialogAnswer>();
  answer->Poll = std::make_unique<QTimer>();
  QTimer* poll = answer->Poll.get();
  poll->setInterval(5);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  // Set once the answer is given; null again once that dialog is gone.
  auto answered = std::make_shared<std::optional<QPointer<QFileDialog>>>();
  const QString path = QString::fromStdString(Path);
  const std::weak_ptr<TDialogAnswer> weak = answer;
  QObject::connect(poll, &QTimer::timeout, [poll, weak, path, started, answered] {
    const auto answer = weak.lock();
    auto stop = [poll] { poll->stop(); };
    if (!answer) return stop();
    QWidget* modal = QApplication::activeModalWidget();
    if (answered->has_value()) {
      QFileDialog* dialog = answered->value().data();
      if (dialog == nullptr || !dialog->isVisible()) return stop();
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr && started->elapsed() < 5000) return;
      ADD_FAILURE() << "the file dialog did not close when answered with \"" << path.toStdString() << "\""
                    << (box != nullptr ? ", it said: " + box->text().toStdString() : std::string());
      if (box != nullptr) box->reject();
      dialog->reject();
      return stop();
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
      if (started->elapsed() < 10000) return;
      ADD_FAILURE() << "no file dialog opened within 10 s to answer with \"" << path.toStdString() << "\"";
      return stop();
    }
    if (!answer->Seen) {
      answer->Seen = true;
      answer->Filters = dialog->nameFilters();
      answer->Suffix = dialog->defaultSuffix();
      started->restart();
    }
    if (path.isEmpty()) {
      dialog->reject();
      return stop();
    }
    // As a person answers: the name typed into the file name field, which replaces what the
    // dialog had selected (selectFile leaves alone a field that has the focus, and typing into a
    // field that has not drops no earlier selection).
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
      if (view->selectionModel() != nullptr) view->selectionModel()->clearSelection();
    }
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
      name->setText(path);
    } else {
      dialog->selectFile(path);
    }
    const QStringList taken = dialog->selectedFiles();
    if (taken.size() != 1 || !taken.first().startsWith(path)) {
      if (started->elapsed() < 5000) return;
      ADD_FAILURE() << "the file dialog would take \"" << taken.join("\", \"").toStdString() << "\" for \""
                    << path.toStdString() << "\"";
      dialog->reject();
      return stop();
    }
    *answered = QPointer<QFileDialog>(dialog);
    started->restart();
    // From a timer of its own: a question the dialog asks inside accept() runs a nested loop,
    // where this timer does not fire while its own call is still under way.
    QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
  });
  poll->start();
  return answer;
}

class WindowTest : public ::testing::Test {
 protected:
  // Devices are added by the test before Create.
  void Create() {
    toolkit::SetErrorPresenter([this](const std::string& m) { Errors.push_back(m); });
    Recording.DataSize = Recording.PlayIndex = Recording.PlayedSize = 0;
    Recording.RecordingEnd = TRecordingEnd::reNone;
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
    Recording.LoadedFormat = {};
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
      const int64_t before = Recording.DataSize;
      v->AdvanceFrames(step / FrameBytes);
      if (step == BlockSize) {
        EXPECT_TRUE(ProcessUntil([&] { return Recording.DataSize >= before + BlockSize; }));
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
