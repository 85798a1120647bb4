// SPDX-License-Identifier: MIT
// The program's command line and a file given to it at start.
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "arguments.h"
#include "entry.h"
#include "window_fixture.h"

namespace tonvale::test {
namespace {

// Covers how the program starts, first as text and then with a real window. ParseArguments is
// checked against a table of argument lists, while the StartWithAFile tests pass a file name to
// RunMainWindow and watch the result through the globals FormMain, DataSize and Buffers.
// RunMainWindow holds the thread until the event loop ends, so the checks are made from a timer
// that is started before it.
TEST(Arguments, HelpVersionAndOneFileAreTakenAnythingElseIsAnError) {
  const struct {
    std::vector<std::string> Args;
    bool Help, Version;
    const char* File;
    // An error does not wipe what was read before it: "a.wav", "b.wav" gives the error and still
    // keeps a.wav as the file.
    const char* Error;
  } cases[] = {
      {{}, false, false, "", ""},
      {{"take.wav"}, false, false, "take.wav", ""},
      {{"--version"}, false, true, "", ""},
      {{"--help"}, true, false, "", ""},
      {{"-h", "take.wav"}, true, false, "take.wav", ""},
      {{"--", "--version"}, false, false, "--version", ""},
      {{"-"}, false, false, "-", ""},
      {{"--volume"}, false, false, "", "unknown option --volume"},
      {{"a.wav", "b.wav"}, false, false, "a.wav", "one file at most"},
  };
  for (const auto& c : cases) {
    const TArguments a = ParseArguments(c.Args);
    // The first case has no arguments, and Args[0] on an empty vector would be undefined.
    SCOPED_TRACE(c.Args.empty() ? "" : c.Args[0]);
    EXPECT_EQ(a.Help, c.Help);
    EXPECT_EQ(a.Version, c.Version);
    EXPECT_EQ(a.FileName, c.File);
    EXPECT_EQ(a.Error, c.Error);
  }
  EXPECT_NE(UsageText().find("FILE.wav"), std::string::npos);
}

class StartWithAFile : public WindowTest {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("tonvale-start-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    toolkit::SetErrorPresenter([this](const std::string& m) { Errors.push_back(m); });
    Recording.DataSize = Recording.PlayIndex = Recording.PlayedSize = 0;
  }
  void TearDown() override {
    WindowTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Runs the program's window on FileName; once Ready holds (or after five seconds) Check runs
  // and the window is closed.
  int Run(const std::string& FileName, const std::function<bool()>& Ready, const std::function<void()>& Check) {
    QTimer poll;
    int waited = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (FormMain == nullptr || (!Ready() && ++waited < 500)) return;
      poll.stop();
      Check();
      FormMain->close();
      QApplication::quit();
    });
    poll.start(10);
    return RunMainWindow(FileName);
  }
  std::filesystem::path dir;
};

TEST_F(StartWithAFile, AFileGivenAtStartIsLoadedAsLoadWould) {
  const std::vector<uint8_t> data = Pattern(BlockSize + 10, 4);
  const std::string file = (dir / "take.wav").string();
  SaveWave(file, 44100, 16, 1, data);
  bool checked = false;
  EXPECT_EQ(Run(
                file, [&] { return Recording.DataSize > 0; },
                [&] {
                  checked = true;
                  EXPECT_EQ(Recording.DataSize, static_cast<int64_t>(data.size()));
                  EXPECT_EQ(Recording.Buffers->size(), 2u);
                  EXPECT_EQ(FormMain->ComboBoxSamplesPerSecond->currentText(), "44100");
                  EXPECT_EQ(FormMain->ComboBoxChannels->currentText(), "1");
                  EXPECT_TRUE(FormMain->ButtonPlay->isEnabled());
                  EXPECT_TRUE(FormMain->ButtonSave->isEnabled());
                }),
            0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(StartWithAFile, ARejectedFileShowsLoadsMessageAndLeavesTheWindowEmpty) {
  const std::string file = (dir / "bad.wav").string();
  {
    std::ofstream bad(file, std::ios::binary);
    bad.write("RIFF\x04\x00\x00\x00WAVX", 12);
  }
  EXPECT_EQ(Run(
                file, [&] { return !Errors.empty(); },
                [&] {
                  EXPECT_EQ(Recording.DataSize, 0);
                  EXPECT_FALSE(FormMain->ButtonPlay->isEnabled());
                  EXPECT_FALSE(FormMain->ButtonSave->isEnabled());
                }),
            0);
  EXPECT_EQ(Errors, std::vector<std::string>({"Unrecognized PCM wav file\n" + file + "\nRIFF form is not WAVE"}));
  Errors.clear();
  EXPECT_EQ(Run((dir / "missing.wav").string(), [&] { return !Errors.empty(); }, [] {}), 0);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("Cannot open file", 0), 0u) << Errors[0];
}

}  // namespace
}  // namespace tonvale::test
