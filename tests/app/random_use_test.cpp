// SPDX-License-Identifier: MIT
// The window under random use: clicks on whatever is enabled, slider moves, box changes, time
// passing, loads (good, empty and broken files, cancelled) and saves, with the store's invariants checked
// after every event.
#include <QMessageBox>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "summary.h"
#include "window_fixture.h"

namespace tonvale::test {
namespace {

bool Soak() {
  const char* s = std::getenv("TONVALE_SOAK");
  return s != nullptr && *s == '1';
}

class RandomUse : public WindowTest {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("tonvale-random-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    v->AddInput({.Name = "Mic", .Source = VirtualPattern(Pattern(3 * BlockSize + 5, 8))});
    v->AddOutput({.Name = "Speakers"});
    SaveWave(PathOf("good.wav"), 8000, 16, 2, Pattern(2 * BlockSize + 100, 4));
    SaveWave(PathOf("empty.wav"), 11025, 8, 1, {});
    std::ofstream(PathOf("broken.wav"), std::ios::binary) << "RIFF\x10\0\0\0WAVEjunk";
    Create();
    // Each message is presented for a moment with the event loop running, as a modal box would;
    // an error arriving meanwhile must not be presented on top of it.
    toolkit::SetErrorPresenter([this](const std::string& m) {
      ++Presenting;
      MaxPresenting = std::max(MaxPresenting, Presenting);
      Errors.push_back(m);
      QTest::qWait(1);
      --Presenting;
    });
  }
  void TearDown() override {
    WindowTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  std::string PathOf(const std::string& Name) const { return (dir / Name).string(); }

  // The store and the controls agree with each other and with the components.
  void CheckInvariants(const std::string& Event) {
    SCOPED_TRACE(Event);
    ASSERT_NE(Recording.Buffers, nullptr);
    const int64_t held = static_cast<int64_t>(Recording.Buffers->size()) * BlockSize;
    ASSERT_GE(Recording.DataSize, 0);
    ASSERT_LE(Recording.DataSize, held) << "counted bytes are in blocks";
    // The play counters describe the playback under way (Play sets them afresh).
    if (form->FPlayer->Active()) {
      ASSERT_GE(Recording.PlayedSize, 0);
      ASSERT_LE(Recording.PlayedSize, Recording.DataSize) << "no more played than recorded";
      ASSERT_LE(Recording.PlayIndex, static_cast<int64_t>(Recording.Buffers->size()));
    }
    ASSERT_LE(v->QueuedCount(TWaveDirection::Input, 0) + v->QueuedCount(TWaveDirection::Output, 0), 2u);
    ASSERT_FALSE(form->FPlayer->Active() && form->FRecorder->Active());
    if (v->QueuedCount(TWaveDirection::Input, 0) > 0) {
      ASSERT_TRUE(form->FRecorder->Active()) << "buffers with a closed recorder's device";
    }
    if (v->QueuedCount(TWaveDirection::Output, 0) > 0) {
      ASSERT_TRUE(form->FPlayer->Active()) << "buffers with a closed player's device";
    }
    ASSERT_LE(MaxPresenting, 1) << "never two message boxes";
    const std::string e = Enabling();
    const char save = Recording.DataSize > 0 ? 'V' : '-';
    if (form->FRecorder->Active()) {
      ASSERT_EQ(e.substr(0, 6), "--S--L") << e;
      ASSERT_EQ(e.substr(7), " -----") << e;
    } else if (form->FPlayer->Active()) {
      ASSERT_TRUE(e.substr(0, 6) == "--SU-L" || e.substr(0, 6) == "--S-ML") << e;
      ASSERT_EQ(e.substr(7), " -----") << e;
    } else if (e[0] == 'R') {
      ASSERT_TRUE(e == std::string("RP---L") + save + " BBBBB" || e == std::string("R----L") + save + " BBBBB") << e;
    } else {
      // Stopped by the end of playback or the recording limit: the next tick sets the idle state.
      ASSERT_TRUE(form->Stop || Recording.RecordingEnd != TRecordingEnd::reNone || !Errors.empty()) << e;
    }
  }

  std::filesystem::path dir;
  int Presenting = 0, MaxPresenting = 0;
};

TEST_F(RandomUse, ThousandsOfEventsKeepTheStoreAndTheControlsConsistent) {
  const int events = Soak() ? 10000 : 1000;
  std::mt19937 rng(2026);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  QPushButton* transport[] = {form->ButtonRecord, form->ButtonPlay, form->ButtonStop, form->ButtonPause,
                              form->ButtonResume};
  QComboBox* boxes[] = {form->ComboBoxSamplesPerSecond, form->ComboBoxBitsPerSample, form->ComboBoxChannels,
                        form->ComboBoxInput, form->ComboBoxOutput};
  // (An open dialog refuses a name that does not exist itself, with a box of its own.)
  std::string loads[] = {"good.wav", "empty.wav", "broken.wav", "good.wav", "", "good.wav"};
  int loadsDone = 0, savesDone = 0;
  for (int i = 0; i < events; ++i) {
    std::string what;
    switch (pick(10)) {
      case 0: case 1: case 2: {  // a transport button, if enabled
        QPushButton* b = transport[pick(5)];
        what = "click " + b->objectName().toStdString();
        if (b->isEnabled()) b->click();
        break;
      }
      case 3: {  // a slider
        auto* t = pick(2) ? form->TrackBarLeftVolume : form->TrackBarRightVolume;
        what = "slider";
        t->SetValue(static_cast<float>(pick(70000)) - 1000.0f);
        break;
      }
      case 4: {  // a box, if enabled
        QComboBox* c = boxes[pick(5)];
        what = "box " + c->objectName().toStdString();
        if (c->isEnabled() && c->count() > 0) c->setCurrentIndex(pick(c->count()));
        break;
      }
      case 5: case 6: {  // time passes
        what = "time";
        v->AdvanceMs(pick(120));
        QTest::qWait(1);
        break;
      }
      case 7: {  // the timer
        what = "tick";
        Tick();
        break;
      }
      case 8: {  // Load...
        const std::string& name = loads[pick(6)];
        what = "load " + name;
        if (!form->ButtonLoad->isEnabled()) break;
        auto answer = AnswerNextDialog(name.empty() ? "" : PathOf(name));
        form->ButtonLoad->click();
        ++loadsDone;
        break;
      }
      default: {  // Save...
        what = "save";
        if (!form->ButtonSave->isEnabled()) break;
        // A new name each time (the dialog would ask before replacing a file); the last one
        // saved is among the files loaded.
        const std::string name = "saved-" + std::to_string(savesDone) + ".wav";
        auto answer = AnswerNextDialog(pick(4) == 0 ? "" : PathOf(name));
        form->ButtonSave->click();
        if (std::filesystem::exists(PathOf(name))) loads[5] = name;
        ++savesDone;
        break;
      }
    }
    QCoreApplication::processEvents();
    CheckInvariants("event " + std::to_string(i) + ": " + what);
    if (HasFatalFailure()) return;
  }
  if (form->ButtonStop->isEnabled()) form->ButtonStop->click();
  CheckInvariants("final stop");
  EXPECT_GT(loadsDone, 0);
  EXPECT_GT(savesDone, 0);
  AddToSummary("window events", static_cast<uint64_t>(events));
}

}  // namespace
}  // namespace tonvale::test
