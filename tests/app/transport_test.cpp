// SPDX-License-Identifier: MIT
// Recording, playback, the enabling of every state, the store's handlers and the error display.
#include "window_fixture.h"

namespace tonvale::test {
namespace {

// 8000 Hz, 16-bit, stereo: the boxes' initial format.
constexpr uint32_t kFrame = 4;

// Puts one input and one output device on the virtual driver before Create, as the window needs
// them there. The input plays a known pattern, so whatever a test records can be compared with a
// prefix of it.
class Transport : public WindowTest {
 protected:
  void SetUp() override {
    input = Pattern(4 * BlockSize, 7);
    v->AddInput({.Name = "Mic", .Source = VirtualBytes(input)});
    v->AddOutput({.Name = "Speakers"});
    Create();
  }
  // N must not exceed the four blocks of input.
  std::vector<uint8_t> Prefix(size_t N) const { return {input.begin(), input.begin() + N}; }
  std::vector<uint8_t> input;
};

TEST_F(Transport, RecordingCountsEveryByteIncludingThePartialAndTheEmptyTrailingBlocks) {
  Click(form->ButtonRecord);
  EXPECT_TRUE(form->FRecorder->Active());
  const uint64_t bytes = 2 * BlockSize + 1000;
  RecordBytes(bytes, kFrame);
  Tick();
  EXPECT_EQ(form->LabelSamples->text().toStdString(), "Samples: " + std::to_string(bytes / kFrame));
  Click(form->ButtonStop);
  EXPECT_EQ(Recording.DataSize, static_cast<int64_t>(bytes));
  ASSERT_EQ(Recording.Buffers->size(), 4u) << "two full blocks, the partial one and the empty one the recorder held";
  std::vector<uint8_t> stored;
  for (int i = 0; i < 3; ++i) stored.insert(stored.end(), (*Recording.Buffers)[i].get(), (*Recording.Buffers)[i].get() + BlockSize);
  stored.resize(bytes);
  EXPECT_EQ(stored, Prefix(bytes));
  EXPECT_EQ(v->Recorded(0), Prefix(bytes));
  Tick();
  EXPECT_EQ(form->LabelSamples->text(), "");
}

TEST_F(Transport, StoppedRightAfterAFullBlockLeavesTwoEmptyTrailingBlocks) {
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  Click(form->ButtonStop);
  EXPECT_EQ(Recording.DataSize, BlockSize);
  EXPECT_EQ(Recording.Buffers->size(), 3u);
}

TEST_F(Transport, PlaybackHandsOutTheBlocksInOrderAndEndsByItselfOnTheNextTick) {
  Click(form->ButtonRecord);
  const uint64_t bytes = BlockSize + 100;
  RecordBytes(bytes, kFrame);
  Click(form->ButtonStop);
  ASSERT_EQ(Recording.DataSize, static_cast<int64_t>(bytes));

  Click(form->ButtonPlay);
  EXPECT_TRUE(form->FPlayer->Active());
  v->AdvanceMs(3000);
  ASSERT_TRUE(ProcessUntil([&] { return form->Stop; }));
  EXPECT_EQ(Recording.PlayedSize, static_cast<int64_t>(bytes));
  EXPECT_EQ(Recording.PlayIndex, 3) << "block 2 went out empty and was refused";
  EXPECT_EQ(v->Played(0).Raw, Prefix(bytes));
  EXPECT_EQ(Enabling(), "--SU-LV -----") << "still playing until the tick";
  Tick();
  EXPECT_FALSE(form->Stop);
  EXPECT_FALSE(form->FPlayer->Active());
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
}

TEST_F(Transport, EnablingFollowsEveryTransition) {
  EXPECT_EQ(Enabling(), "R----L- BBBBB");
  // The steps share one window and each starts from the state the last one left, so their order
  // matters. Play is enabled after any stop, even with nothing recorded, while Save needs data and
  // keeps its earlier state during a new recording until that is stopped.
  const struct {
    const char* Step;
    std::function<void()> Act;
    const char* Expected;
  } steps[] = {
      {"record from the initial state", [&] { Click(form->ButtonRecord); }, "--S--L- -----"},
      {"stop with nothing recorded", [&] { Click(form->ButtonStop); }, "RP---L- BBBBB"},
      {"record", [&] { Click(form->ButtonRecord); RecordBytes(BlockSize, kFrame); }, "--S--L- -----"},
      {"stop with data", [&] { Click(form->ButtonStop); }, "RP---LV BBBBB"},
      {"play", [&] { Click(form->ButtonPlay); }, "--SU-LV -----"},
      {"pause", [&] { Click(form->ButtonPause); }, "--S-MLV -----"},
      {"resume", [&] { Click(form->ButtonResume); }, "--SU-LV -----"},
      {"pause again", [&] { Click(form->ButtonPause); }, "--S-MLV -----"},
      {"stop while paused", [&] { Click(form->ButtonStop); }, "RP---LV BBBBB"},
      {"record keeps Save... of the last recording", [&] { Click(form->ButtonRecord); }, "--S--LV -----"},
      {"stop before any byte", [&] { Click(form->ButtonStop); }, "RP---L- BBBBB"},
      {"play nothing", [&] { Click(form->ButtonPlay); }, "--SU-L- -----"},
      {"stop", [&] { Click(form->ButtonStop); }, "RP---L- BBBBB"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Step);
    s.Act();
    EXPECT_EQ(Enabling(), s.Expected);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
  }
}

// The end of playback is noticed when released bytes reach DataSize. With no bytes to play there
// is no such release, so the player stays open until Stop is clicked.
TEST_F(Transport, PlayingAnEmptyRecordingNeverEndsByItself) {
  Click(form->ButtonRecord);
  Click(form->ButtonStop);
  Click(form->ButtonPlay);
  v->AdvanceMs(500);
  // Gives completion passes already queued a chance to run before the ticks.
  QTest::qWait(20);
  Tick();
  Tick();
  EXPECT_TRUE(form->FPlayer->Active());
  EXPECT_EQ(form->LabelSamples->text(), "Samples: 0");
}

TEST_F(Transport, AnEndOfPlaybackStillPendingDoesNotStopTheNextRecording) {
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  Click(form->ButtonStop);
  Click(form->ButtonPlay);
  Click(form->ButtonStop);  // gives back both blocks with their full size: the end is flagged
  // Without the flag left over from playback the rest would prove nothing.
  ASSERT_TRUE(form->Stop);
  Click(form->ButtonRecord);
  // This tick would close the new recording if starting it had not dropped the old flag.
  Tick();
  EXPECT_TRUE(form->FRecorder->Active());
  EXPECT_EQ(Enabling(), "--S--LV -----");
}

TEST_F(Transport, ARefusedDeviceOpenIsShownAndStopReturnsToIdle) {
  v->FailCall("waveInOpen", MMSYSERR_ALLOCATED);
  v->SetErrorText(MMSYSERR_ALLOCATED, "The device is busy");
  Click(form->ButtonRecord);
  EXPECT_EQ(Errors, std::vector<std::string>({"The device is busy"}));
  EXPECT_FALSE(form->FRecorder->Active());
  EXPECT_EQ(Enabling(), "--S--L- -----");
  EXPECT_EQ(Recording.DataSize, 0);
  Click(form->ButtonStop);
  EXPECT_EQ(Enabling(), "RP---L- BBBBB");

  Errors.clear();
  v->FailCall("waveOutOpen", MMSYSERR_ALLOCATED);
  Click(form->ButtonPlay);
  EXPECT_EQ(Errors, std::vector<std::string>({"The device is busy"}));
  EXPECT_EQ(Enabling(), "--SU-L- -----");
  Click(form->ButtonPause);
  EXPECT_EQ(Errors.back(), "Can't perform this operation on a closed player");
  EXPECT_EQ(Enabling(), "--SU-L- -----") << "a failed pause changes no button";
  Click(form->ButtonStop);
  EXPECT_EQ(Enabling(), "RP---L- BBBBB");
}

TEST_F(Transport, AFullRecordingStopsAtTheNextTickWithOneMessageAndKeepsEverything) {
  // 8000 Hz 16-bit stereo frames are 4 bytes: the limit is cut to whole frames.
  tonvale::testing::SetRecordingLimit(BlockSize + 1003);
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  v->AdvanceFrames(BlockSize / kFrame);
  ASSERT_TRUE(ProcessUntil([&] { return Recording.DataSize == BlockSize + 1000; }));
  EXPECT_EQ(Recording.Buffers->size(), 2u);
  Tick();
  EXPECT_FALSE(form->FRecorder->Active());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("The recording is full"), std::string::npos);
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
  Tick();
  EXPECT_EQ(Errors.size(), 1u) << "one message";
  EXPECT_EQ(Recording.DataSize, BlockSize + 1000);
  EXPECT_EQ(std::vector<uint8_t>((*Recording.Buffers)[1].get(), (*Recording.Buffers)[1].get() + 1000),
            std::vector<uint8_t>(input.begin() + BlockSize, input.begin() + BlockSize + 1000));
}

TEST_F(Transport, RunningOutOfMemoryWhileRecordingStopsWithAMessageAndKeepsEverything) {
  Click(form->ButtonRecord);
  tonvale::testing::FailBlockAllocations(0);
  RecordBytes(2 * BlockSize, kFrame);
  ASSERT_TRUE(ProcessUntil([&] { return Recording.DataSize == 2 * BlockSize; }));
  Tick();
  EXPECT_FALSE(form->FRecorder->Active());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("Out of memory", 0), 0u);
  EXPECT_EQ(Recording.DataSize, 2 * BlockSize);
}

TEST_F(Transport, ClosingWhileRecordingClosesTheRecorderBeforeTheBlocksGo) {
  Click(form->ButtonRecord);
  RecordBytes(BlockSize + 40, kFrame);
  form->close();
  EXPECT_FALSE(form->FRecorder->Active());
  EXPECT_EQ(Recording.DataSize, BlockSize + 40);
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
  Click(form->ButtonPlay);
  form.reset();  // the player holds blocks: destroying the window closes it first (ASan watches)
  EXPECT_EQ(Recording.Buffers, nullptr);
}

// ---- the player's handlers over a prepared store ----------------------------------------------

struct TStoreCase {
  const char* Name;
  // Goes straight into DataSize; the blocks are allocated separately and need not match it.
  int64_t Data;
  size_t Blocks;
  std::vector<uint32_t> Sizes;  // handed out by successive calls; none once the list is exhausted
  size_t StopAfter;             // releases (of the sizes handed out) until Stop is set; 0: never
};
// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const TStoreCase& C, std::ostream* Out) { *Out << C.Name; }

class StoreCases : public WindowTest, public ::testing::WithParamInterface<TStoreCase> {};

TEST_P(StoreCases, PlayerGetsTheBytesEachBlockHoldsAndStopComesWithTheLastByte) {
  const TStoreCase& c = GetParam();
  Create();
  for (size_t i = 0; i < c.Blocks; ++i) Recording.Buffers->push_back(AllocateBlock());
  Recording.DataSize = c.Data;
  std::vector<uint32_t> sizes;
  for (size_t i = 0; i <= c.Blocks; ++i) {
    void* buffer = nullptr;
    uint32_t size = 0;
    form->FPlayerBufferNeeded(form->FPlayer.get(), buffer, size);
    if (i == c.Blocks) {
      EXPECT_EQ(buffer, nullptr) << "nothing beyond the list";
      EXPECT_EQ(size, 0u);
      break;
    }
    EXPECT_EQ(buffer, (*Recording.Buffers)[i].get());
    sizes.push_back(size);
  }
  EXPECT_EQ(sizes, c.Sizes);
  EXPECT_EQ(Recording.PlayIndex, static_cast<int64_t>(c.Blocks));
  size_t stopAt = 0;
  for (size_t i = 0; i < sizes.size() && sizes[i] > 0; ++i) {
    form->FPlayerBufferReleased(form->FPlayer.get(), nullptr, sizes[i]);
    if (form->Stop && stopAt == 0) stopAt = i + 1;
  }
  EXPECT_EQ(stopAt, c.StopAfter);

  const size_t blocks = Recording.Buffers->size();
  Recording.ClearBuffers();
  EXPECT_TRUE(Recording.Buffers->empty());
  Recording.ClearBuffers();
  EXPECT_EQ(Recording.DataSize, c.Data) << blocks << " blocks freed, counters kept";
  EXPECT_EQ(Recording.PlayIndex, static_cast<int64_t>(c.Blocks));
}

INSTANTIATE_TEST_SUITE_P(
    Window, StoreCases,
    ::testing::Values(TStoreCase{"PartialSecondBlock", BlockSize + 100, 3, {BlockSize, 100, 0}, 2},
                      TStoreCase{"TwoFullOfFour", 2 * BlockSize, 4, {BlockSize, BlockSize, 0, 0}, 2},
                      TStoreCase{"NoData", 0, 2, {0, 0}, 0}, TStoreCase{"EmptyList", 0, 0, {}, 0},
                      TStoreCase{"FullOnly", BlockSize, 1, {BlockSize}, 1}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(WindowTest, TheRecorderGetsANewBlockForEveryRequest) {
  Create();
  void* a = nullptr;
  void* b = nullptr;
  uint32_t sa = 0, sb = 0;
  form->FRecorderBufferNeeded(form->FRecorder.get(), a, sa);
  form->FRecorderBufferNeeded(form->FRecorder.get(), b, sb);
  EXPECT_NE(a, b);
  EXPECT_EQ(sa, BlockSize);
  EXPECT_EQ(sb, BlockSize);
  ASSERT_EQ(Recording.Buffers->size(), 2u);
  EXPECT_EQ((*Recording.Buffers)[1].get(), b);
  form->FRecorderBufferReleased(form->FRecorder.get(), a, 123);
  EXPECT_EQ(Recording.DataSize, 123);
}

}  // namespace
}  // namespace tonvale::test
