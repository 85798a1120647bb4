// SPDX-License-Identifier: MIT
// The virtual driver's own features: clock, capture, volume, sources, log, injections, unplug.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include "tonvale/virtual_driver.h"
#include "virtual_scope.h"
#include "wave_contract.h"
#include "wave_records.h"

namespace tonvale {
namespace {

// Drives the waveOut and waveIn functions over a simulated driver whose clock mostly stands still
// until a test advances it, so that results can be exact counts of frames. The fixture opens
// handles on one shared event and owns the queued buffers. A typical test adds devices, opens
// them, queues data, moves time, and then reads header flags, positions, the played bytes or the
// call log. Other tests inject failures, unplug devices or let a handle outlive its driver's other
// owners.
constexpr WAVEFORMATEX Pcm(uint16_t Channels, uint32_t Rate, uint16_t Bits) {
  // Arithmetic on uint16_t gives an int, which braces do not narrow silently, so the result is
  // cast. Two channels of 16 bits give 4 bytes a frame, and 44100 Hz then gives 176400 bytes a
  // second.
  uint16_t align = static_cast<uint16_t>(Channels * Bits / 8);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * align, align, Bits, 0};
}

// The address of a temporary, for the length of the call it is passed to.
const WAVEFORMATEX* Ptr(const WAVEFORMATEX& Format) { return &Format; }

// The driver's thread can change the flags while a test looks at them, so a plain read would be a
// data race. The acquire order also keeps later reads of the header and its data from moving ahead
// of this one.
uint32_t FlagsOf(const WAVEHDR& H) {
  return std::atomic_ref<const uint32_t>(H.dwFlags).load(std::memory_order_acquire);
}

// A virtual driver made active, an event, and buffers that outlive the handles.
class VirtualDriverTest : public ::testing::Test {
 protected:
  // The event resets itself: a wait that succeeds uses up the signal, and the next wait needs a
  // new one. All handles opened through the fixture share it.
  void SetUp() override { FEvent = CreateEventW(nullptr, false, false, nullptr); }
  void TearDown() override {
    // The handles go before the event they signal. Tests that close a handle themselves do not
    // take it off these lists, so closed handles can be among them.
    ResetAndCloseAll(FOuts, FIns);
    CloseHandle(FEvent);
  }

  HWAVEOUT OpenOut(int32_t Device, const WAVEFORMATEX& Format) {
    HWAVEOUT h = 0;
    EXPECT_EQ(waveOutOpen(&h, Device, &Format, FEvent, 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    FOuts.push_back(h);
    return h;
  }
  HWAVEIN OpenIn(int32_t Device, const WAVEFORMATEX& Format) {
    HWAVEIN h = 0;
    EXPECT_EQ(waveInOpen(&h, Device, &Format, FEvent, 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    FIns.push_back(h);
    return h;
  }
  WAVEHDR* Write(HWAVEOUT Out, std::vector<uint8_t> Data) {
    auto& [data, header] = FBuffers.emplace_back(std::move(Data), WAVEHDR{});
    header.lpData = test::DataPointer(data.data());
    header.dwBufferLength = static_cast<uint32_t>(data.size());
    EXPECT_EQ(waveOutPrepareHeader(Out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(Out, &header, sizeof header), MMSYSERR_NOERROR);
    return &header;
  }
  WAVEHDR* Add(HWAVEIN In, uint32_t Bytes) {
    auto& [data, header] = FBuffers.emplace_back(std::vector<uint8_t>(Bytes, 0xEE), WAVEHDR{});
    header.lpData = test::DataPointer(data.data());
    header.dwBufferLength = Bytes;
    EXPECT_EQ(waveInPrepareHeader(In, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(In, &header, sizeof header), MMSYSERR_NOERROR);
    return &header;
  }
  static std::vector<uint8_t> Bytes(const WAVEHDR* H, uint32_t Count) {
    auto* p = test::HeaderBytes(H);
    return {p, p + Count};
  }

  TVirtualScope FV;
  HANDLE FEvent = 0;
  // A list, because its elements stay where they are when more are added. The header's address is
  // handed to the wave functions and must remain valid as long as the buffer is queued; a growing
  // vector would move the headers.
  std::list<std::pair<std::vector<uint8_t>, WAVEHDR>> FBuffers;
  std::vector<HWAVEOUT> FOuts;
  std::vector<HWAVEIN> FIns;
};

std::vector<uint8_t> Ramp(size_t Count) {
  std::vector<uint8_t> v(Count);
  // The step of 7 is odd, so 256 bytes in a row are all different: 3, 10, 17 and so on, modulo
  // 256. A byte lost, repeated or moved therefore shows in a comparison.
  for (size_t i = 0; i < Count; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// --- clock ---

TEST_F(VirtualDriverTest, ManualClockPlaysOnlyWhatTimeAllows) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  WAVEHDR* a = Write(out, Ramp(100));
  WAVEHDR* b = Write(out, Ramp(100));
  EXPECT_EQ(FV->QueuedCount(TWaveDirection::Output, 0), 2u);
  EXPECT_EQ(FV->Played(0).Raw.size(), 0u) << "nothing without time";
  // One frame is one byte here: 100 frames finish the first buffer and 50 go into the second,
  // which must not be marked done yet.
  FV->AdvanceFrames(150);
  EXPECT_EQ(FV->Played(0).Raw.size(), 150u);
  EXPECT_TRUE(FlagsOf(*a) & WHDR_DONE);
  EXPECT_FALSE(FlagsOf(*b) & WHDR_DONE);
  EXPECT_EQ(WaitForSingleObject(FEvent, 0), WAIT_OBJECT_0) << "signalled before Advance returned";
  FV->AdvanceFrames(50);
  EXPECT_TRUE(FlagsOf(*b) & WHDR_DONE);
  std::vector<uint8_t> both = Ramp(100);
  both.insert(both.end(), both.begin(), both.end());
  EXPECT_EQ(FV->Played(0).Raw, both);
  EXPECT_EQ(FV->Played(0).Bytes, both) << "full volume leaves every sample as it was";
}

TEST_F(VirtualDriverTest, MillisecondsCarryFractionsOfFramesPerStream) {
  FV->AddOutput();
  FV->AddOutput();
  HWAVEOUT slow = OpenOut(0, Pcm(1, 11025, 8));
  HWAVEOUT fast = OpenOut(1, Pcm(2, 44100, 16));
  // Both queues hold more than the time that passes will use, so neither stream runs dry: 20000
  // frames against 11036, and 100000 against 44144.
  Write(slow, std::vector<uint8_t>(20000));
  Write(fast, std::vector<uint8_t>(400000));
  // Each step is 1.1025 frames for the slow stream and 4.41 for the fast one. Dropping the
  // fraction at each step would give 10 and 40 frames instead of 11 and 44, and one remainder
  // shared by both streams would mix their rates.
  for (int i = 0; i < 10; ++i) FV->AdvanceMs(0.1);
  MMTIME t{TIME_SAMPLES, {}};
  ASSERT_EQ(waveOutGetPosition(slow, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 11u) << "1 ms of 11025 Hz, though each step is 1.1 frames";
  ASSERT_EQ(waveOutGetPosition(fast, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 44u);
  // The fraction is still carried: 11.025 and 11025 frames make 11036.025.
  FV->AdvanceMs(1000);
  ASSERT_EQ(waveOutGetPosition(slow, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 11036u);
}

TEST_F(VirtualDriverTest, FreeClockPlaysWithoutAdvance) {
  FV->AddOutput();
  FV->SetClockRate(10);
  EXPECT_EQ(FV->ClockRate(), 10);
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 16));
  WAVEHDR* h = Write(out, std::vector<uint8_t>(800));  // 50 ms
  // Nobody advances the clock, so only real time can finish the buffer. The ten seconds are a
  // limit for a slow machine, not the time expected.
  ASSERT_EQ(WaitForSingleObject(FEvent, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(FlagsOf(*h) & WHDR_DONE) << "done before the signal";
  FV->SetClockRate(-3);
  EXPECT_EQ(FV->ClockRate(), 0) << "a rate that is not positive is the manual clock";
}

TEST_F(VirtualDriverTest, AdvanceWithoutWaitIsProcessedLater) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  WAVEHDR* h = Write(out, std::vector<uint8_t>(10));
  // With false the call may return before the driver has worked through the frames, so the flag is
  // read only after the event has been signalled.
  FV->AdvanceFrames(10, false);
  ASSERT_EQ(WaitForSingleObject(FEvent, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(FlagsOf(*h) & WHDR_DONE);
}

// --- output ---

TEST_F(VirtualDriverTest, PauseStopsTimeForTheStreamAndResetLeavesThePause) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  Write(out, Ramp(100));
  FV->AdvanceFrames(30);
  ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  // Time that passes during a pause is not saved up: after the restart the total is 60 frames, not
  // 90.
  FV->AdvanceFrames(30);
  EXPECT_EQ(FV->Played(0).Raw.size(), 30u);
  ASSERT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
  FV->AdvanceFrames(30);
  EXPECT_EQ(FV->Played(0).Raw.size(), 60u);
  ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  // The first buffer still has 40 frames left. Reset drops them, so the 10 frames written next
  // play at once and without a restart.
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  WAVEHDR* next = Write(out, Ramp(10));
  FV->AdvanceFrames(10);
  EXPECT_TRUE(FlagsOf(*next) & WHDR_DONE) << "reset ended the pause";
}

TEST_F(VirtualDriverTest, VolumeInForceIsAppliedPerChannelAndKeptPerSegment) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(2, 8000, 16));
  // One stereo frame, left sample first, each in the byte order of the machine.
  auto frame = [](int16_t l, int16_t r) {
    std::vector<uint8_t> v(4);
    std::memcpy(v.data(), &l, 2);
    std::memcpy(v.data() + 2, &r, 2);
    return v;
  };
  Write(out, frame(1000, -1000));
  Write(out, frame(1000, -1000));
  Write(out, frame(-32768, 32767));
  // Each buffer is one frame and each advance plays one frame, so every volume change falls
  // exactly between two buffers.
  FV->AdvanceFrames(1);
  ASSERT_EQ(waveOutSetVolume(out, 0x4000FFFF), MMSYSERR_NOERROR);  // left full, right about a quarter
  FV->AdvanceFrames(1);
  ASSERT_EQ(waveOutSetVolume(out, 0x00008000), MMSYSERR_NOERROR);  // left about half, right silent
  FV->AdvanceFrames(1);
  TVirtualPlayback p = FV->Played(0);
  std::vector<uint8_t> expected = frame(1000, -1000);
  // The right sample becomes -1000 * 16384 / 65535, about -250.004, and the last left one about
  // -16384.25. Integer division cuts both towards zero, which here gives the same as rounding to
  // nearest.
  for (auto f : {frame(1000, -1000 * 0x4000 / 0xFFFF), frame(-32768 * 0x8000 / 0xFFFF, 0)})
    expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(p.Bytes, expected);
  // Each volume in force has its own segment. Offsets and lengths are in bytes, so the third frame
  // starts at 8. Raw holds the same 12 bytes before the volume was applied.
  ASSERT_EQ(p.Segments.size(), 3u);
  EXPECT_EQ(p.Segments[0].Volume, 0xFFFFFFFFu);
  EXPECT_EQ(p.Segments[1].Volume, 0x4000FFFFu);
  EXPECT_EQ(p.Segments[2].Offset, 8u);
  EXPECT_EQ(p.Segments[2].Length, 4u);
  EXPECT_EQ(p.Raw.size(), 12u);
}

TEST_F(VirtualDriverTest, EightBitSamplesScaleAroundTheirMiddle) {
  FV->AddOutput({.Support = WAVECAPS_VOLUME});  // one volume for all channels: the low 16 bits
  HWAVEOUT out = OpenOut(0, Pcm(2, 8000, 8));
  // The low half is 0 and counts for both channels; the high half, full volume, must have no
  // effect. Silence in 8 bits is 0x80, not 0.
  ASSERT_EQ(waveOutSetVolume(out, 0xFFFF0000), MMSYSERR_NOERROR);
  Write(out, {0x00, 0xFF, 0x80, 0x90});
  FV->AdvanceFrames(2);
  EXPECT_EQ(FV->Played(0).Bytes, (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));
  ASSERT_EQ(waveOutSetVolume(out, 0x8000), MMSYSERR_NOERROR);
  Write(out, {0x00, 0xFF});
  FV->AdvanceFrames(1);
  // The playback record goes on growing, so the new frame is found behind the first four bytes.
  std::vector<uint8_t> bytes = FV->Played(0).Bytes;
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes[4], 128 - 128 * 0x8000 / 0xFFFF);
  EXPECT_EQ(bytes[5], 128 + 64) << "127 * 0x8000 / 0xFFFF is 63.501: rounded to nearest";
}

TEST_F(VirtualDriverTest, SamplesSplitAcrossBuffersAreScaledWhole) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 16));
  ASSERT_EQ(waveOutSetVolume(out, 0x80008000), MMSYSERR_NOERROR);
  Write(out, {0x00, 0x10, 0x00});  // the second sample goes on in the next buffer
  Write(out, {0x20});
  // The buffers hold 3 bytes and 1, but two frames. Scaling each buffer by itself would treat the
  // halves of 0x2000 as separate values; joined first, the samples become 2048 and 4096.
  FV->AdvanceFrames(2);
  std::vector<uint8_t> bytes = FV->Played(0).Bytes;
  ASSERT_EQ(bytes.size(), 4u);
  int16_t s0, s1;
  std::memcpy(&s0, bytes.data(), 2);
  std::memcpy(&s1, bytes.data() + 2, 2);
  EXPECT_EQ(s0, 0x1000 * 0x8000 / 0xFFFF);
  EXPECT_EQ(s1, 0x2000 * 0x8000 / 0xFFFF);
}

TEST_F(VirtualDriverTest, FloatSamplesPlayWithTheirVolumeAndRecordAsTheSourceGives) {
  const std::vector<float> input = {0.5f, -0.25f, 1.0f, -1.0f};
  std::vector<uint8_t> bytes(input.size() * 4);
  std::memcpy(bytes.data(), input.data(), bytes.size());
  FV->AddOutput();
  FV->AddInput({.Source = VirtualBytes(bytes)});
  const uint16_t align = 8;
  const WAVEFORMATEX f{WAVE_FORMAT_IEEE_FLOAT, 2, 8000, 8000u * align, align, 32, 0};
  HWAVEOUT out = OpenOut(0, f);
  ASSERT_EQ(waveOutSetVolume(out, 0x0000FFFF), MMSYSERR_NOERROR);  // left full, right silent
  Write(out, bytes);
  FV->AdvanceFrames(2);
  const TVirtualPlayback p = FV->Played(0);
  EXPECT_EQ(p.Raw, bytes);
  std::vector<float> played(4);
  ASSERT_EQ(p.Bytes.size(), 16u);
  std::memcpy(played.data(), p.Bytes.data(), 16);
  EXPECT_EQ(played, (std::vector<float>{0.5f, 0.0f, 1.0f, 0.0f})) << "scaled as floats, not as integers";
  HWAVEIN in = OpenIn(0, f);
  WAVEHDR* h = Add(in, 16);
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  FV->AdvanceFrames(2);
  const auto* recorded = reinterpret_cast<const uint8_t*>(h->lpData);
  EXPECT_EQ(std::vector<uint8_t>(recorded, recorded + 16), bytes);
}

TEST_F(VirtualDriverTest, ADeviceMayRefuseFloat) {
  FV->AddOutput({.Accepts = VirtualAcceptMask(0x000FFFFF)});
  const WAVEFORMATEX f{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100u * 8, 8, 32, 0};
  EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT)
      << "the 20 standard formats are PCM";
}

TEST_F(VirtualDriverTest, VolumePitchAndRateNeedTheirSupportBit) {
  FV->AddOutput({.Support = 0});
  // The pitch bit opens the pitch functions only: the playback rate of this device is still
  // refused.
  FV->AddOutput({.Support = WAVECAPS_PITCH});
  HWAVEOUT none = OpenOut(0, Pcm(1, 8000, 8));
  HWAVEOUT pitch = OpenOut(1, Pcm(1, 8000, 8));
  uint32_t v = 0;
  EXPECT_EQ(waveOutGetVolume(none, &v), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutSetVolume(none, 0), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutGetPitch(none, &v), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutGetPitch(pitch, &v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0x10000u) << "1.0 until set";
  // The value is fixed point with 16 bits of fraction: 0x10000 is 1.0 and 0x8000 is one half.
  EXPECT_EQ(waveOutSetPitch(pitch, 0x8000), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetPitch(pitch, &v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0x8000u);
  EXPECT_EQ(waveOutGetPlaybackRate(pitch, &v), MMSYSERR_NOTSUPPORTED);
}

TWaveXrunStats OutXruns(HWAVEOUT Out) {
  TWaveXrunStats stats;
  EXPECT_EQ(waveOutGetXrunStats(Out, &stats), MMSYSERR_NOERROR);
  return stats;
}
TWaveXrunStats InXruns(HWAVEIN In) {
  TWaveXrunStats stats;
  EXPECT_EQ(waveInGetXrunStats(In, &stats), MMSYSERR_NOERROR);
  return stats;
}

TEST_F(VirtualDriverTest, UnderrunsAreCountedWithTheirLengthOnceTheOwnerGoesOn) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  FV->AdvanceFrames(500);
  EXPECT_EQ(OutXruns(out).Count, 0u) << "a device never fed is idle, not starved";
  Write(out, Ramp(10));
  FV->AdvanceFrames(30);
  FV->AdvanceFrames(5);
  EXPECT_EQ(OutXruns(out).Count, 0u) << "running dry may be the end of the data";
  Write(out, Ramp(10));
  FV->AdvanceFrames(20);
  EXPECT_EQ(OutXruns(out).Count, 1u) << "the owner went on: 25 frames were silence";
  EXPECT_EQ(OutXruns(out).Frames, 25u);
  Write(out, Ramp(10));
  EXPECT_EQ(OutXruns(out).Count, 2u);
  EXPECT_EQ(OutXruns(out).Frames, 25u + 10u);
  FV->AdvanceFrames(50);
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  Write(out, Ramp(10));
  FV->AdvanceFrames(10);
  EXPECT_EQ(OutXruns(out).Count, 2u) << "what ran dry before a reset was the end of the data";
  EXPECT_EQ(OutXruns(out).Frames, 35u);
}

// --- input ---

TEST_F(VirtualDriverTest, InputSourcesGiveBytesPatternsFilesAndFunctions) {
  const std::string path = (std::filesystem::temp_directory_path() / "tonvale_virtual_source.raw").string();
  {
    std::ofstream f(path, std::ios::binary);
    f << "RIFFless";
  }
  FV->AddInput({.Source = VirtualBytes({1, 2, 3})});
  FV->AddInput({.Source = VirtualPattern({9, 8})});
  FV->AddInput({.Source = VirtualFile(path)});
  // A function source is told how far into the recording it is. Writing the offset itself makes a
  // skipped or repeated stretch visible.
  FV->AddInput({.Source = [](uint64_t Offset, uint8_t* Data, uint32_t Count) {
    for (uint32_t i = 0; i < Count; ++i) Data[i] = static_cast<uint8_t>(Offset + i);
  }});
  FV->AddInput();
  // The file is gone before any device is opened, so its source cannot look it up by name when
  // recording starts.
  std::remove(path.c_str());
  std::vector<WAVEHDR*> headers;
  for (int32_t d = 0; d < 5; ++d) {
    HWAVEIN in = OpenIn(d, Pcm(1, 8000, 8));
    // Two buffers of 5 bytes instead of one of 10: each source has to go on in the second where
    // the first ended. The pattern of two bytes would otherwise start again with 9.
    headers.push_back(Add(in, 5));
    headers.push_back(Add(in, 5));
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  }
  FV->AdvanceFrames(10);
  auto ten = [&](int d) {
    auto v = Bytes(headers[2 * d], 5);
    auto w = Bytes(headers[2 * d + 1], 5);
    v.insert(v.end(), w.begin(), w.end());
    return v;
  };
  // A source of fixed bytes that runs out is followed by zeros and does not start over, unlike the
  // pattern below.
  EXPECT_EQ(ten(0), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ten(1), (std::vector<uint8_t>{9, 8, 9, 8, 9, 8, 9, 8, 9, 8}));
  EXPECT_EQ(ten(2), (std::vector<uint8_t>{'R', 'I', 'F', 'F', 'l', 'e', 's', 's', 0, 0}));
  EXPECT_EQ(ten(3), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(ten(4), std::vector<uint8_t>(10, 0)) << "silence by default";
  EXPECT_EQ(FV->Recorded(1), ten(1));
  EXPECT_THROW(VirtualFile("/nonexistent/tonvale.raw"), std::runtime_error);
  EXPECT_THROW(VirtualPattern({}), std::invalid_argument);
}

TEST_F(VirtualDriverTest, SourceStartsAgainAtEachOpenAndSourceRunsOnTheDriverThread) {
  // Atomic because the source writes it on another thread. The source holds a reference to this
  // local, so each round closes its stream before the test ends.
  std::atomic<std::thread::id> where{};
  FV->AddInput({.Source = [&](uint64_t Offset, uint8_t* Data, uint32_t Count) {
    where = std::this_thread::get_id();
    for (uint32_t i = 0; i < Count; ++i) Data[i] = static_cast<uint8_t>(Offset + i);
  }});
  // The offset belongs to the open stream, not to the device: were it kept, the second round would
  // record 4, 5, 6, 7.
  for (int round = 0; round < 2; ++round) {
    HWAVEIN in = OpenIn(0, Pcm(1, 8000, 8));
    WAVEHDR* h = Add(in, 4);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    FV->AdvanceFrames(4);
    EXPECT_EQ(Bytes(h, 4), (std::vector<uint8_t>{0, 1, 2, 3})) << round;
    EXPECT_EQ(h->dwBytesRecorded, 4u);
    // The order matters: reset returns whatever is queued, a header is unprepared once it is no
    // longer queued, and both come before the close.
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInUnprepareHeader(in, h, sizeof *h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  }
  EXPECT_NE(where.load(), std::this_thread::get_id());
}

TEST_F(VirtualDriverTest, InputOnlyRunsWhenStartedAndOverrunsAreCountedOnceTheOwnerGoesOn) {
  FV->AddInput({.Source = VirtualPattern({5})});
  HWAVEIN in = OpenIn(0, Pcm(1, 8000, 8));
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  FV->AdvanceFrames(40);
  ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
  WAVEHDR* h = Add(in, 10);
  FV->AdvanceFrames(100);
  EXPECT_EQ(FlagsOf(*h), WHDR_PREPARED | WHDR_INQUEUE) << "not started";
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  FV->AdvanceFrames(25);
  EXPECT_EQ(FlagsOf(*h), WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(InXruns(in).Count, 0u) << "before its first buffer nothing is recorded; after its last one, "
                                      "the recording may have ended";
  Add(in, 10);
  EXPECT_EQ(InXruns(in).Count, 1u) << "the owner went on: 15 frames were lost";
  EXPECT_EQ(InXruns(in).Frames, 15u);
  FV->AdvanceFrames(10);
  MMTIME t{TIME_BYTES, {}};
  ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, 20u) << "the position counts what was recorded, not what was lost";
  FV->AdvanceFrames(30);
  ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  FV->AdvanceFrames(30);
  Add(in, 10);
  EXPECT_EQ(InXruns(in).Count, 1u) << "what ran out before a stop was the end of that recording";
  EXPECT_EQ(InXruns(in).Frames, 15u);
}

// --- positions ---

TEST_F(VirtualDriverTest, PositionInEveryFormatDerivesFromTheSamplePosition) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(2, 8000, 16));
  // 1 h 2 min 3.5 s = 3723.5 s
  const uint64_t frames = 37235 * 800;
  // Four buffers of that many bytes make exactly that many frames, 29788000, so the queue ends
  // just where the clock stops.
  for (int i = 0; i < 4; ++i) Write(out, std::vector<uint8_t>(frames));  // 4 bytes a frame
  FV->AdvanceFrames(frames);
  struct TCase {
    uint32_t WType;
    uint32_t Value;
  };
  // Everything follows from 3723.5 seconds: 8 MIDI units a second give 29788, and 192 ticks a
  // second give 714912.
  const TCase cases[] = {
      {TIME_BYTES, static_cast<uint32_t>(frames * 4)},
      {TIME_SAMPLES, static_cast<uint32_t>(frames)},
      {TIME_MS, 3723500},
      {TIME_MIDI, 3723500 * 8 / 1000},
      {TIME_TICKS, 3723500 * 192 / 1000},
  };
  for (const TCase& c : cases) {
    MMTIME t{c.WType, {}};
    ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, c.WType);
    // The simple members of the union all start at the same place, so cb reads the number
    // whichever format was asked for.
    EXPECT_EQ(t.u.cb, c.Value) << c.WType;
  }
  MMTIME t{TIME_SMPTE, {}};
  ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, TIME_SMPTE);
  EXPECT_EQ(t.u.smpte.hour, 1);
  EXPECT_EQ(t.u.smpte.min, 2);
  EXPECT_EQ(t.u.smpte.sec, 3);
  // Half a second at 30 frames a second.
  EXPECT_EQ(t.u.smpte.frame, 15);
  EXPECT_EQ(t.u.smpte.fps, 30);
  MMTIME odd{0x40, {}};
  ASSERT_EQ(waveOutGetPosition(out, &odd, sizeof odd), MMSYSERR_NOERROR);
  EXPECT_EQ(odd.wType, TIME_BYTES) << "an unknown format is answered in bytes";
}

TEST_F(VirtualDriverTest, DeviceMayAnswerPositionsInAnotherFormat) {
  FV->AddOutput({.PositionFormat = TIME_BYTES});
  FV->AddInput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 16));
  HWAVEIN in = OpenIn(0, Pcm(1, 8000, 16));
  MMTIME t{TIME_SMPTE, {}};
  ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, TIME_BYTES);
  // The format can be changed while the stream is open. A caller must look at wType after the
  // call, since the answer need not be in the format it asked for; 0 makes the device follow the
  // request again.
  FV->SetPositionFormat(TWaveDirection::Input, 0, TIME_MS);
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, TIME_MS);
  FV->SetPositionFormat(TWaveDirection::Input, 0, 0);
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, TIME_SAMPLES);
}

// --- devices ---

TEST_F(VirtualDriverTest, MapperStandsForTheChosenDevice) {
  FV->AddOutput({.Name = "First", .Channels = 1});
  FV->AddOutput({.Name = "Second", .Channels = 2});
  FV->SetMapper(TWaveDirection::Output, 1);
  FV->SetMapperName("Default Output");
  WAVEOUTCAPSW caps{};
  ASSERT_EQ(waveOutGetDevCapsW(static_cast<int32_t>(WAVE_MAPPER), &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(test::Units(caps.szPname)), u"Default Output");
  EXPECT_EQ(caps.wChannels, 2);
  HWAVEOUT out = OpenOut(WAVE_MAPPER, Pcm(1, 8000, 8));
  Write(out, {1, 2, 3});
  FV->AdvanceFrames(3);
  EXPECT_EQ(FV->Played(1).Raw.size(), 3u);
  EXPECT_EQ(FV->Played(WAVE_MAPPER).Raw.size(), 3u);
  EXPECT_EQ(FV->Played(0).Raw.size(), 0u);
  WAVEINCAPSW in{};
  EXPECT_EQ(waveInGetDevCapsW(static_cast<int32_t>(WAVE_MAPPER), &in, sizeof in), MMSYSERR_BADDEVICEID) << "no input: no mapper";
}

TEST_F(VirtualDriverTest, DevicesRefuseFormatsTheyDoNotAcceptAndExclusiveOnesSecondOpens) {
  // The mask names two exact formats: 44100 Hz stereo in 16 bits and 11025 Hz mono in 8 bits. The
  // third query below fails on its channels alone.
  FV->AddOutput({.Accepts = VirtualAcceptMask(WAVE_FORMAT_4S16 | WAVE_FORMAT_1M08)});
  FV->AddOutput({.Exclusive = true});
  // A query opens nothing, so it needs no place for a handle.
  EXPECT_EQ(waveOutOpen(nullptr, 0, Ptr(Pcm(2, 44100, 16)), 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutOpen(nullptr, 0, Ptr(Pcm(1, 11025, 8)), 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutOpen(nullptr, 0, Ptr(Pcm(1, 44100, 16)), 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(nullptr, 0, Ptr(Pcm(2, 8000, 16)), 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  HWAVEOUT first = OpenOut(1, Pcm(1, 8000, 8));
  HWAVEOUT second = 0;
  // The device is held by the first handle. The refused open leaves the second at 0, and once the
  // first is closed the device can be opened again.
  EXPECT_EQ(waveOutOpen(&second, 1, Ptr(Pcm(1, 8000, 8)), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(second, 0);
  ASSERT_EQ(waveOutClose(first), MMSYSERR_NOERROR);
  OpenOut(1, Pcm(1, 8000, 8));
  EXPECT_EQ(FV->OpenCount(TWaveDirection::Output, 1), 1u);
}

TEST_F(VirtualDriverTest, UnpluggedDeviceReturnsItsBuffersAndAnswersNoDriver) {
  FV->AddOutput({.Name = "Headset"});
  FV->AddOutput({.Name = "Speakers"});
  FV->AddInput({.Name = "Headset mic", .Source = VirtualPattern({7})});
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  HWAVEIN in = OpenIn(0, Pcm(1, 8000, 8));
  WAVEHDR* a = Write(out, Ramp(100));
  WAVEHDR* b = Write(out, Ramp(100));
  WAVEHDR* r = Add(in, 100);
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  FV->AdvanceFrames(40);
  FV->Unplug(TWaveDirection::Output, 0);
  FV->Unplug(TWaveDirection::Input, 0);
  EXPECT_EQ(FlagsOf(*a), WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(FlagsOf(*b), WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(FlagsOf(*r), WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(r->dwBytesRecorded, 40u) << "what was captured is kept";
  EXPECT_EQ(WaitForSingleObject(FEvent, 0), WAIT_OBJECT_0);

  MMTIME t{TIME_BYTES, {}};
  uint32_t v = 0;
  EXPECT_EQ(waveOutWrite(out, a, sizeof *a), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetVolume(out, &v), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStart(in), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStop(in), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetNativeError(out), "virtual device unplugged");
  EXPECT_EQ(waveOutGetNumDevs(), 1u) << "the device left the list";
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  WAVEOUTCAPSW caps{};
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(test::Units(caps.szPname)), u"Speakers");
  EXPECT_EQ(waveOutUnprepareHeader(out, a, sizeof *a), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

// --- log and injections ---

TEST_F(VirtualDriverTest, LogHoldsEveryCallWithItsArguments) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  ASSERT_EQ(waveOutSetVolume(out, 0xFFFF8000), MMSYSERR_NOERROR);
  waveOutSetVolume(0, 0x1234);  // logged although it is refused
  std::vector<TVirtualCall> calls = FV->Calls("waveOutSetVolume");
  ASSERT_EQ(calls.size(), 2u);
  // The arguments are kept in call order as 64-bit numbers, so a volume with its top bit set stays
  // positive.
  EXPECT_EQ(calls[0].Args, (std::vector<int64_t>{out, 0xFFFF8000}));
  EXPECT_EQ(calls[1].Args, (std::vector<int64_t>{0, 0x1234}));
  std::vector<TVirtualCall> all = FV->Calls();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].Function, "waveOutOpen");
  EXPECT_EQ(all[0].Args[1], 0);
  EXPECT_EQ(all[0].Args[3], FEvent);
  EXPECT_EQ(all[0].Args[5], CALLBACK_EVENT);
  EXPECT_EQ(FV->CallCount("waveOutPause"), 0u) << "a call not made";
  FV->ClearCalls();
  EXPECT_TRUE(FV->Calls().empty());
}

// A program polling the position for ever must not grow: the log keeps the latest calls and
// the counts stay exact.
TEST_F(VirtualDriverTest, LogKeepsTheLatestCallsAndCountsEveryOne) {
  const int polls = 3 * TVirtualDriver::DefaultCallLogCapacity;
  MMTIME time{};
  // Each call gets a made-up handle that serves as its serial number, so the log shows which calls
  // it kept. With room for N of 3N calls, numbers 2N to 3N - 1 remain.
  for (int i = 0; i < polls; ++i) waveOutGetPosition(0x700000 + i, &time, sizeof time);
  std::vector<TVirtualCall> kept = FV->Calls();
  ASSERT_EQ(kept.size(), TVirtualDriver::DefaultCallLogCapacity);
  EXPECT_EQ(kept.front().Args[0], 0x700000 + polls - int64_t{TVirtualDriver::DefaultCallLogCapacity});
  EXPECT_EQ(kept.back().Args[0], 0x700000 + polls - 1);
  EXPECT_EQ(FV->CallCount("waveOutGetPosition"), size_t(polls));

  FV->SetCallLogCapacity(3);  // the oldest go at once
  EXPECT_EQ(FV->CallLogCapacity(), 3u);
  kept = FV->Calls("waveOutGetPosition");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Args[0], 0x700000 + polls - 3);
  // Four calls into room for three: the first is pushed out, and so are the older position calls,
  // while the count still says 4.
  for (int i = 0; i < 4; ++i) waveOutReset(0x800000 + i);
  kept = FV->Calls();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Args[0], 0x800001);
  EXPECT_EQ(kept[2].Args[0], 0x800003);
  EXPECT_EQ(FV->CallCount("waveOutReset"), 4u);

  FV->SetCallLogCapacity(0);  // counting only
  waveOutReset(0x900000);
  EXPECT_TRUE(FV->Calls().empty());
  EXPECT_EQ(FV->CallCount("waveOutReset"), 5u);
  // Clearing sets the counts back as well, though the log itself was already empty.
  FV->ClearCalls();
  EXPECT_EQ(FV->CallCount("waveOutReset"), 0u);
  EXPECT_EQ(FV->CallCount("waveOutGetPosition"), 0u);
}

TEST_F(VirtualDriverTest, InjectedResultsHitTheNextTheNthOrEveryCall) {
  FV->AddOutput();
  HWAVEOUT out = OpenOut(0, Pcm(1, 8000, 8));
  // Without a number the failure is for the next call and is then used up. With 3, as below, two
  // calls pass, the third fails and the fourth passes again.
  FV->FailCall("waveOutPause", MMSYSERR_NOMEM);
  FV->FailCall("waveOutRestart", MMSYSERR_HANDLEBUSY, 3);
  EXPECT_EQ(waveOutPause(out), MMSYSERR_NOMEM);
  EXPECT_EQ(waveOutPause(out), MMSYSERR_NOERROR) << "only the next one";
  EXPECT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutRestart(out), MMSYSERR_HANDLEBUSY);
  EXPECT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
  FV->FailEveryCall("waveOutBreakLoop", WAVERR_SYNC);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(waveOutBreakLoop(out), WAVERR_SYNC);
  // The star counts calls of every function together: the pause is the first, the position query
  // the second.
  FV->FailCall("*", MMSYSERR_ERROR, 2);
  EXPECT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  MMTIME t{TIME_MS, {}};
  EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_ERROR) << "any function";
  // This also ends the failure set for every waveOutBreakLoop, which would otherwise go on.
  FV->ClearFailures();
  EXPECT_EQ(waveOutBreakLoop(out), MMSYSERR_NOERROR);
  // An injected open failure stores no handle; an injected close failure keeps the device open.
  FV->FailCall("waveOutOpen", MMSYSERR_ALLOCATED);
  // A value no open has given, to show that the failed call does not write the handle.
  HWAVEOUT h = 0x77;
  EXPECT_EQ(waveOutOpen(&h, 0, Ptr(Pcm(1, 8000, 8)), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(h, 0x77);
}

TEST_F(VirtualDriverTest, ErrorTextsCanBeEmptyFailOrBeReplaced) {
  FV->SetErrorText(MMSYSERR_ALLOCATED, "");
  FV->FailErrorText(MMSYSERR_NOMEM, MMSYSERR_INVALPARAM);
  // Texts go in as UTF-8 and come out as UTF-16: the two bytes C3 BC become the one unit 00FC. A
  // code with no meaning of its own can have a text too.
  FV->SetErrorText(4711, "Vierundvierzig \xC3\xBC");
  char16_t text[MAXERRORLENGTH];
  // Without this mark an untouched buffer might pass for an empty text.
  text[0] = u'#';
  EXPECT_EQ(waveOutGetErrorTextW(MMSYSERR_ALLOCATED, text, MAXERRORLENGTH), MMSYSERR_NOERROR);
  EXPECT_EQ(text[0], u'\0') << "an empty text, successfully";
  EXPECT_EQ(waveInGetErrorTextW(MMSYSERR_NOMEM, text, MAXERRORLENGTH), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInGetErrorTextW(4711, text, MAXERRORLENGTH), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(text), u"Vierundvierzig \u00FC");
  // A failure injected into the call itself comes before the text, whatever the code asked for.
  FV->FailCall("waveOutGetErrorTextW", MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetErrorTextW(MMSYSERR_ERROR, text, MAXERRORLENGTH), MMSYSERR_NODRIVER);
  // The built-in texts are back, also for the code whose text had been made empty.
  FV->ClearErrorTexts();
  EXPECT_EQ(waveOutGetErrorTextW(MMSYSERR_ALLOCATED, text, MAXERRORLENGTH), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(text), WaveResultText(MMSYSERR_ALLOCATED));
}

TEST(VirtualDriver, DriverOutlivedByItsOpenHandleStaysUsable) {
  HWAVEOUT out = 0;
  std::vector<uint8_t> data(8);
  WAVEHDR h{};
  h.lpData = test::DataPointer(data.data());
  h.dwBufferLength = 8;
  {
    auto driver = std::make_shared<TVirtualDriver>();
    driver->AddOutput();
    SetActiveWaveDriver(driver);
    ASSERT_EQ(waveOutOpen(&out, 0, Ptr(Pcm(1, 8000, 8)), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    SetActiveWaveDriver(nullptr);
  }
  ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(h.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace tonvale
