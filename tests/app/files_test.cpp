// SPDX-License-Identifier: MIT
// Save... and Load... through the real file dialogs, answered by the test.
#include <unistd.h>

#include <QCursor>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include "toolkit/busy_cursor.h"
#include "window_fixture.h"

namespace tonvale::test {
namespace {

// Clicks Save and Load, answers the real dialogs with a path, and compares the files, DataSize,
// the Buffers blocks and what the virtual output played. The answer has to be set up before the
// click, because the dialog opens inside it. Recordings read a known pattern from its start, so a
// recording of N bytes must equal the pattern's first N bytes. Several tests make a load fail or
// start one during recording or playback, and then play or save the store to prove which data it
// holds.
constexpr uint32_t kFrame = 4;

std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Files : public WindowTest {
 protected:
  void SetUp() override {
    // A folder of its own: one named by the process id may be left by an earlier process that
    // had the same id.
    std::string folder = (std::filesystem::temp_directory_path() / "tonvale-window-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << "no folder for the test's files";
    dir = folder;
    input = Pattern(4 * BlockSize, 3);
    v->AddInput({.Name = "Mic", .Source = VirtualBytes(input)});
    v->AddOutput({.Name = "Speakers"});
    Create();
  }
  void TearDown() override {
    WindowTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  std::string PathOf(const std::string& Name) const { return (dir / Name).string(); }
  void Record(uint64_t Bytes) {
    Click(form->ButtonRecord);
    RecordBytes(Bytes, kFrame);
    Click(form->ButtonStop);
    ASSERT_EQ(Recording.DataSize, static_cast<int64_t>(Bytes));
  }
  void Save(const std::string& Path) {
    auto answer = AnswerNextDialog(Path);
    Click(form->ButtonSave);
    EXPECT_TRUE(answer->Seen);
    EXPECT_EQ(answer->Filters, QStringList({"Wave files (*.wav)", "FLAC files (*.flac)", "Ogg Opus files (*.opus)"}));
    EXPECT_EQ(answer->Suffix, "wav");
  }
  void Load(const std::string& Path) {
    auto answer = AnswerNextDialog(Path);
    Click(form->ButtonLoad);
    EXPECT_TRUE(answer->Seen);
  }
  // Plays the store to its end and returns what the device played.
  std::vector<uint8_t> PlayAll() {
    v->ClearPlayed();
    const size_t errors = Errors.size();
    Click(form->ButtonPlay);
    EXPECT_EQ(Errors.size(), errors) << Errors.back();
    for (int i = 0; i < 100 && !form->Stop; ++i) {
      v->AdvanceMs(1000);
      ProcessUntil([&] { return form->Stop || v->QueuedCount(TWaveDirection::Output, 0) > 0; });
    }
    EXPECT_TRUE(form->Stop);
    Tick();
    return v->Played(0).Raw;
  }
  std::vector<uint8_t> Prefix(size_t N) const { return {input.begin(), input.begin() + N}; }

  std::filesystem::path dir;
  std::vector<uint8_t> input;
};

// Resident bytes of this process.
uint64_t Resident() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  // The first two fields of statm are the total and the resident size, both in pages.
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(Files, SavingTakesDataSizeBytesOfTheBlocksUnderTheFormatTheBoxesShow) {
  Record(BlockSize + 100);
  ASSERT_EQ(Recording.Buffers->size(), 3u);
  form->ComboBoxSamplesPerSecond->SetItemIndex(0);  // 8000
  form->ComboBoxBitsPerSample->SetItemIndex(0);     // 8
  form->ComboBoxChannels->SetItemIndex(0);          // 1
  Save(PathOf("take"));  // the default suffix is added
  const std::vector<uint8_t> file = FileBytes(PathOf("take.wav"));
  ASSERT_EQ(file.size(), 44u + BlockSize + 100);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), Prefix(BlockSize + 100));
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  LoadWave(PathOf("take.wav"), rate, bits, channels, data);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(file[28] | file[29] << 8, 8000) << "byte rate";
  EXPECT_EQ(file[32], 1) << "block align";
  EXPECT_EQ(Recording.DataSize, BlockSize + 100) << "saving changes nothing";
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
}

TEST_F(Files, SavingWhileRecordingWritesWhatCameBackSoFar) {
  Record(500);
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  Save(PathOf("running.wav"));
  EXPECT_TRUE(form->FRecorder->Active());
  const std::vector<uint8_t> file = FileBytes(PathOf("running.wav"));
  // The 500 bytes of the first recording are not in the file: a new recording replaces the store
  // instead of adding to it.
  ASSERT_EQ(file.size(), 44u + BlockSize);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), Prefix(BlockSize)) << "each recording reads its input from the start";
}

TEST_F(Files, CancellingEitherDialogChangesNothing) {
  Record(1000);
  Save("");
  Load("");
  EXPECT_EQ(Recording.DataSize, 1000);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_TRUE(Errors.empty());
}

// The test's own answerer: an answer the dialog does not take (it asks first, or refuses the
// name) fails the test within seconds, saying what the dialog said, and leaves the window usable.
TEST_F(Files, AnAnswerTheDialogDoesNotTakeFailsAtOnceWithWhatTheDialogSaid) {
  Record(1000);
  {
    std::ofstream taken(PathOf("taken.wav"));
    taken << "x";
  }
  const struct {
    QPushButton* Button;
    std::string Path;
    const char* Said;
  } cases[] = {{form->ButtonSave, PathOf("taken.wav"), "already exists"},
               {form->ButtonLoad, PathOf("missing.wav"), "not found"}};
  for (const auto& c : cases) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      auto answer = AnswerNextDialog(c.Path);
      Click(c.Button);
    }
    ASSERT_EQ(failures.size(), 1) << c.Path;
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr(c.Said));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog is closed";
  }
  EXPECT_EQ(Recording.DataSize, 1000);
  Save(PathOf("after.wav"));
  EXPECT_TRUE(std::filesystem::exists(PathOf("after.wav")));
}

struct TLoadCase {
  const char* Name;
  size_t Bytes;
  size_t Blocks;
  const char* Enabling;
};
void PrintTo(const TLoadCase& C, std::ostream* Out) { *Out << C.Name; }

class LoadCases : public Files, public ::testing::WithParamInterface<TLoadCase> {};

TEST_P(LoadCases, LoadingRebuildsTheBlocksAndPlaysTheFile) {
  const TLoadCase& c = GetParam();
  const std::vector<uint8_t> data = Pattern(c.Bytes, 11);
  SaveWave(PathOf("in.wav"), 44100, 16, 2, data);
  Load(PathOf("in.wav"));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Recording.DataSize, static_cast<int64_t>(c.Bytes));
  EXPECT_EQ(Recording.Buffers->size(), c.Blocks);
  EXPECT_EQ(form->ComboBoxSamplesPerSecond->currentText(), "44100");
  EXPECT_EQ(Enabling(), c.Enabling);
  if (c.Bytes == 0) return;
  EXPECT_EQ(PlayAll(), data);
  EXPECT_EQ(v->Calls("waveOutOpen").back().Args.size(), 6u);
}

// A started block counts as a whole one: BlockSize + 100 bytes need two. Exactly two full blocks
// must not add an empty third, and no data means no block.
INSTANTIATE_TEST_SUITE_P(Window, LoadCases,
                         ::testing::Values(TLoadCase{"TwoFullBlocks", 2 * BlockSize, 2, "RP---LV BBBBB"},
                                           TLoadCase{"PartialSecondBlock", BlockSize + 100, 2, "RP---LV BBBBB"},
                                           TLoadCase{"EmptyData", 0, 0, "RP---L- BBBBB"}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Files, ARejectedFileLeavesTheOldRecordingPlayableAndSavable) {
  Record(BlockSize + 500);
  {
    std::ofstream bad(PathOf("bad.wav"), std::ios::binary);
    bad.write("RIFF\x04\x00\x00\x00WAVX", 12);
  }
  Load(PathOf("bad.wav"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Unrecognized PCM wav file\n" + PathOf("bad.wav") + "\nRIFF form is not WAVE")
      << "the fixed text, then the file and the reason";
  EXPECT_EQ(Recording.DataSize, BlockSize + 500);
  EXPECT_EQ(PlayAll(), Prefix(BlockSize + 500));
  Save(PathOf("kept.wav"));
  EXPECT_EQ(FileBytes(PathOf("kept.wav")).size(), 44u + BlockSize + 500);
}

TEST_F(Files, AFloatFileLoadsWithoutABitsChoicePlaysAsFloatAndSavesAsTheSameFile) {
  const std::vector<uint8_t> data = Pattern(BlockSize + 8 * 100, 6);
  {
    TWaveWriter writer(PathOf("float.wav"), 48000, 32, 2, stFloat);
    writer.Append(data);
  }
  Load(PathOf("float.wav"));
  ASSERT_TRUE(Errors.empty()) << Errors[0];
  EXPECT_EQ(Recording.DataSize, static_cast<int64_t>(data.size()));
  EXPECT_EQ(form->ComboBoxBitsPerSample->ItemIndex(), -1) << "the box offers no float";
  EXPECT_EQ(form->ComboBoxSamplesPerSecond->ItemIndex(), form->ComboBoxSamplesPerSecond->IndexOf("48000"));
  EXPECT_EQ(PlayAll(), data);
  EXPECT_EQ(form->FPlayer->DataFormat()->SampleType(), stFloat) << "played as float";
  Save(PathOf("again.wav"));
  EXPECT_EQ(FileBytes(PathOf("again.wav")), FileBytes(PathOf("float.wav")));
}

TEST_F(Files, AFloatFileOfAnotherSizeIsRefusedWithItsReason) {
  Record(3000);
  const std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 36 + 16, 0, 0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 1, 0, 0x40, 0x1F, 0, 0,
                                     0, 0xFA, 0, 0, 8, 0, 64, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::ofstream(PathOf("double.wav"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  Load(PathOf("double.wav"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Unrecognized PCM wav file\n" + PathOf("double.wav") +
                           "\nfloat samples of 64 bits are not read (only 32)");
  EXPECT_EQ(Recording.DataSize, 3000);
}

// FLAC is lossless: what was recorded comes back bit for bit, from our reader and from flac's.
TEST_F(Files, AFlacFileSavesAndLoadsTheRecordingBitForBit) {
  form->ComboBoxSamplesPerSecond->SetItemIndex(form->ComboBoxSamplesPerSecond->IndexOf("44100"));
  Record(BlockSize + 400);
  Save(PathOf("take.flac"));
  ASSERT_TRUE(Errors.empty()) << Errors[0];
  const std::vector<uint8_t> flac = FileBytes(PathOf("take.flac"));
  ASSERT_GE(flac.size(), 4u);
  EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
  if (std::system(("flac -s -d -f --force-raw-format --endian=little --sign=signed -o '" + PathOf("take.raw") +
                   "' '" + PathOf("take.flac") + "'").c_str()) == 0) {
    EXPECT_EQ(FileBytes(PathOf("take.raw")), Prefix(BlockSize + 400)) << "flac decodes it to the recording";
  }
  Record(3000);
  Load(PathOf("take.flac"));
  ASSERT_TRUE(Errors.empty()) << Errors[0];
  EXPECT_EQ(Recording.DataSize, BlockSize + 400);
  EXPECT_EQ(Recording.Bytes(0, BlockSize + 400), Prefix(BlockSize + 400));
  EXPECT_EQ(form->ComboBoxSamplesPerSecond->ItemIndex(), form->ComboBoxSamplesPerSecond->IndexOf("44100"));
  EXPECT_EQ(form->ComboBoxBitsPerSample->ItemIndex(), form->ComboBoxBitsPerSample->IndexOf("16"));
  EXPECT_EQ(PlayAll(), Prefix(BlockSize + 400));
}

TEST_F(Files, AnOpusFileSavesAndLoadsAtItsLength) {
  form->ComboBoxSamplesPerSecond->SetItemIndex(form->ComboBoxSamplesPerSecond->IndexOf("48000"));
  Record(48000 * kFrame);
  Save(PathOf("take.opus"));
  ASSERT_TRUE(Errors.empty()) << Errors[0];
  const std::vector<uint8_t> opus = FileBytes(PathOf("take.opus"));
  ASSERT_GE(opus.size(), 4u);
  EXPECT_EQ(std::string(opus.begin(), opus.begin() + 4), "OggS");
  EXPECT_LT(opus.size(), 48000u * kFrame / 4) << "compressed";
  Load(PathOf("take.opus"));
  ASSERT_TRUE(Errors.empty()) << Errors[0];
  EXPECT_EQ(Recording.DataSize, 48000 * kFrame) << "a lossy file decodes to the length recorded";
}

TEST_F(Files, ARefusedFlacFileNamesItselfAndTheReadersReason) {
  Record(3000);
  std::ofstream(PathOf("bad.flac"), std::ios::binary) << "fLaC and then nothing a decoder could use";
  Load(PathOf("bad.flac"));
  ASSERT_EQ(Errors.size(), 1u);
  const std::string head = "Unrecognized PCM wav file\n" + PathOf("bad.flac") + "\n";
  EXPECT_EQ(Errors[0].rfind(head, 0), 0u) << Errors[0];
  EXPECT_GT(Errors[0].size(), head.size()) << "the reason follows";
  EXPECT_EQ(Errors[0].find('\n', head.size()), std::string::npos) << Errors[0];
  EXPECT_EQ(Recording.DataSize, 3000) << "the recording stays";
}

TEST_F(Files, AFailedBlockAllocationWhileLoadingKeepsTheOldRecording) {
  Record(3000);
  SaveWave(PathOf("big.wav"), 8000, 16, 2, Pattern(3 * BlockSize, 5));
  tonvale::testing::FailBlockAllocations(2);
  Load(PathOf("big.wav"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Out of memory");
  EXPECT_EQ(Recording.DataSize, 3000);
  ASSERT_EQ(Recording.Buffers->size(), 2u);
  tonvale::testing::FailBlockAllocations(-1);
  EXPECT_EQ(PlayAll(), Prefix(3000));
}

TEST_F(Files, LoadingWhileRecordingStopsTheRecorderFirst) {
  const std::vector<uint8_t> data = Pattern(5000, 9);
  SaveWave(PathOf("in.wav"), 8000, 16, 2, data);
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  Load(PathOf("in.wav"));
  EXPECT_FALSE(form->FRecorder->Active());
  EXPECT_EQ(Recording.DataSize, 5000) << "what the recorder gave back is not counted into the file";
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
  EXPECT_EQ(PlayAll(), data);
}

TEST_F(Files, LoadingWhilePlayingStopsThePlayerFirst) {
  Record(2 * BlockSize);
  const std::vector<uint8_t> data = Pattern(700, 4);
  SaveWave(PathOf("in.wav"), 8000, 16, 2, data);
  Click(form->ButtonPlay);
  Load(PathOf("in.wav"));
  EXPECT_FALSE(form->FPlayer->Active());
  EXPECT_EQ(Recording.DataSize, 700);
  Tick();  // the end flagged by the stopped playback only repeats the enabling
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
  EXPECT_EQ(PlayAll(), data);
}

TEST_F(Files, AFormatOutsideTheListsIsKeptFromTheFileUntilTheUserPicks) {
  const std::vector<uint8_t> data = Pattern(3000, 2);
  SaveWave(PathOf("odd.wav"), 16000, 16, 2, data);
  Load(PathOf("odd.wav"));
  // 16000 is not in the rate list, so no item is selected. Playing and saving must then take the
  // rate from the loaded file, not from the box.
  EXPECT_EQ(form->ComboBoxSamplesPerSecond->ItemIndex(), -1);
  EXPECT_EQ(form->ComboBoxBitsPerSample->currentText(), "16");
  EXPECT_EQ(PlayAll(), data);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(form->FPlayer->DataFormat()->SamplesPerSecond(), 16000u);

  Save(PathOf("again.wav"));
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> saved;
  LoadWave(PathOf("again.wav"), rate, bits, channels, saved);
  EXPECT_EQ(rate, 16000u);
  EXPECT_EQ(saved, data);

  // Item 3 is 44100. Once picked, it replaces the file's own rate in the next save.
  form->ComboBoxSamplesPerSecond->SetItemIndex(3);
  Save(PathOf("picked.wav"));
  LoadWave(PathOf("picked.wav"), rate, bits, channels, saved);
  EXPECT_EQ(rate, 44100u);
}

TEST_F(Files, ALargeRecordingReplacedByASmallFileGivesItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
#endif
  constexpr size_t kLarge = 64u << 20;
  SaveWave(PathOf("large.wav"), 8000, 16, 2, Pattern(kLarge, 6));
  SaveWave(PathOf("small.wav"), 8000, 16, 2, Pattern(1000, 7));
  Load(PathOf("large.wav"));
  const uint64_t held = Resident();
  Load(PathOf("small.wav"));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Recording.DataSize, 1000);
  EXPECT_GT(held - std::min(held, Resident()), kLarge * 3 / 4) << "the large recording's blocks were freed but kept";
}

TEST_F(Files, TheBusyCursorIsGoneAfterASaveALoadAndAFailedLoad) {
  {
    std::ofstream bad(PathOf("bad.wav"), std::ios::binary);
    bad.write("RIFF\x04\x00\x00\x00WAVX", 12);
  }
  Record(1000);
  Save(PathOf("take.wav"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  Load(PathOf("take.wav"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Starts as true, so the check below also fails if the presenter is not called at all.
  bool busyWhileShown = true;
  toolkit::SetErrorPresenter([&](const std::string&) { busyWhileShown = QApplication::overrideCursor() != nullptr; });
  Load(PathOf("bad.wav"));
  EXPECT_FALSE(busyWhileShown) << "the error is shown with the normal cursor";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Toolkit, BusyCursorLastsForItsScopeAndEndsOnAnError) {
  try {
    toolkit::TBusyCursor busy;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Leaving the scope by an exception runs the destructor of busy, which has to take the cursor
    // away again.
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace tonvale::test
