// SPDX-License-Identifier: MIT
// The streams on a device the test drives: exact partial counts, xruns counted and recovered,
// a late owner losing nothing, and a device that disappears while open.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>

#include "alsa/alsa_stream.h"
#include "alsa_home.h"
#include "alsa_scripted_pcm.h"
#include "pump.h"

namespace tonvale::alsa {
namespace {

using tonvale::testing::MakeScriptedPcm;
using tonvale::testing::PatternBytes;
using tonvale::testing::TScript;

// Runs input and output streams against a scripted PCM and checks exact byte counts, xrun
// statistics and error results. Each test opens a stream through the fixture, queues WAVEHDR
// buffers, then plays the hardware's part through the shared TScript: it feeds or consumes frames,
// causes an underrun or makes the device fail. The stream reports back through the buffer headers,
// its position and one event, so a test waits on that event until the state it needs is reached
// before it takes the next step.
const WAVEFORMATEX kMono16{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
// One 16-bit mono sample is 2 bytes, which must match the block align in kMono16. The script's
// Held and Consume count frames while headers and positions count bytes, so 200 frames consumed
// show up as position 400.
constexpr uint32_t kFrame = 2;

// The stream may change the flags while a test polls them, so the load is atomic. Acquire order
// lets a test that sees WHDR_DONE also see what was written before a release store of that flag.
// The const_cast is there because atomic_ref binds to a mutable object.
uint32_t Flags(const WAVEHDR* h) {
  return std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwFlags).load(std::memory_order_acquire);
}
uint32_t Recorded(const WAVEHDR* h) {
  return std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwBytesRecorded).load(std::memory_order_acquire);
}
bool Done(const WAVEHDR* h) { return (Flags(h) & WHDR_DONE) != 0; }

class ScriptedStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Auto-reset and initially unsignalled: a successful wait uses up the signal, so one wakeup
    // may stand for several completions and a test has to check its condition again instead of
    // counting wakeups.
    FEvent = CreateEventW(nullptr, false, false, nullptr);
    ASSERT_NE(FEvent, 0);
  }
  // The stream goes before the event because it was given the handle as its callback. FStream is
  // null if no stream was made, and the DeviceGone tests reach this Close after one of their own.
  void TearDown() override {
    if (FStream) FStream->Close();
    FStream.reset();
    CloseHandle(FEvent);
  }

  TWaveStream& OpenInput(snd_pcm_uframes_t Capacity) {
    FScript = std::make_shared<TScript>(kFrame, Capacity);
    return Create(TWaveDirection::Input);
  }
  TWaveStream& OpenOutput(snd_pcm_uframes_t Capacity) {
    FScript = std::make_shared<TScript>(kFrame, Capacity);
    return Create(TWaveDirection::Output);
  }
  // FScript must be set before this runs, since the PCM is built on it. EXPECT is used because the
  // ASSERT macros return without a value and cannot stand in a function that returns a reference.
  TWaveStream& Create(TWaveDirection Direction) {
    std::string native;
    EXPECT_EQ(CreateAlsaStream(Direction, MakeScriptedPcm(FScript, 16, Direction), kMono16, TWaveCallback{FEvent},
                               FStream, native),
              MMSYSERR_NOERROR)
        << native;
    return *FStream;
  }
  // Sets the prepared and queued flags by hand, since no prepare call runs here. The recorded
  // count starts at zero, and the 0xEE fill makes bytes the stream did not write stand out.
  WAVEHDR* Buffer(uint32_t Bytes, uint8_t Fill = 0xEE) {
    auto& b = FBuffers.emplace_back();
    b.Data.assign(Bytes, Fill);
    b.Header.lpData = b.Data.data();
    b.Header.dwBufferLength = Bytes;
    b.Header.dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
    return &b.Header;
  }
  // Waits (for the event, with a generous deadline) until Cond holds.
  bool WaitUntil(const std::function<bool()>& Cond) {
    return test::WaitOnEventUntil(FEvent, Cond, std::chrono::seconds(10));
  }
  uint32_t PositionBytes() {
    MMTIME t{TIME_BYTES, {}};
    EXPECT_EQ(FStream->GetPosition(t), MMSYSERR_NOERROR);
    // A wave driver may answer in another time format than the one asked for, and then cb would be
    // the wrong union member to read.
    EXPECT_EQ(t.wType, TIME_BYTES);
    return t.u.cb;
  }
  // Copies just the recorded bytes, so filler after a partial recording does not enter the
  // comparison.
  static std::vector<uint8_t> Contents(const WAVEHDR* h) {
    const auto* p = static_cast<const uint8_t*>(h->lpData);
    return {p, p + Recorded(h)};
  }

  // Header.lpData points into Data, so Data must keep its size once Buffer has filled in the
  // header.
  struct TBuffer {
    std::vector<uint8_t> Data;
    WAVEHDR Header{};
  };
  HANDLE FEvent = 0;
  std::shared_ptr<TScript> FScript;
  std::unique_ptr<TWaveStream> FStream;
  // A list keeps its elements in place when it grows, so headers already queued in the stream stay
  // valid while a test adds more.
  std::list<TBuffer> FBuffers;
};

// Stop ends just the buffer being filled: h[0] comes back with 200 of its 600 bytes, while h[1]
// and h[2] stay queued although they are empty.
TEST_F(ScriptedStream, InputStopReturnsThePartialBufferAndKeepsTheRestForTheNextStart) {
  TWaveStream& s = OpenInput(4096);
  WAVEHDR* h[3] = {Buffer(600), Buffer(600), Buffer(600)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  const auto data = PatternBytes(1800, 1);
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  FScript->Feed({data.begin(), data.begin() + 200});
  // Stop must not run before all 200 bytes have reached the buffer, or the partial count would
  // depend on timing.
  ASSERT_TRUE(WaitUntil([&] { return PositionBytes() == 200; }));
  ASSERT_EQ(s.Stop(), MMSYSERR_NOERROR);
  EXPECT_TRUE(Done(h[0]));
  EXPECT_EQ(Recorded(h[0]), 200u);
  EXPECT_FALSE(Done(h[1]));
  EXPECT_FALSE(Done(h[2]));
  EXPECT_EQ(WaitForSingleObject(FEvent, 10000), WAIT_OBJECT_0) << "stop signals what it returns";

  // The kept buffers fill after the next Start, continuing the stream.
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  FScript->Feed({data.begin() + 200, data.end()});
  ASSERT_TRUE(WaitUntil([&] { return Done(h[2]); }));
  EXPECT_EQ(Recorded(h[1]), 600u);
  EXPECT_EQ(Recorded(h[2]), 600u);
  std::vector<uint8_t> all;
  for (WAVEHDR* x : h) {
    auto c = Contents(x);
    all.insert(all.end(), c.begin(), c.end());
  }
  // The second feed brings 1600 bytes, but the two kept buffers take 1200. With the first 200 that
  // makes 1400, and the last 400 bytes have no buffer to go to.
  EXPECT_EQ(all, std::vector<uint8_t>(data.begin(), data.begin() + 1400));
}

// Unlike Stop, Reset also returns the buffers that hold nothing and sets the position back to
// zero. The 800 bytes split into 600, 200 and 0.
TEST_F(ScriptedStream, InputResetReturnsEveryBufferWithWhatItHolds) {
  TWaveStream& s = OpenInput(4096);
  WAVEHDR* h[3] = {Buffer(600), Buffer(600), Buffer(600)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  const auto data = PatternBytes(800, 2);
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  FScript->Feed(data);
  ASSERT_TRUE(WaitUntil([&] { return PositionBytes() == 800; }));
  ASSERT_EQ(s.Reset(), MMSYSERR_NOERROR);
  for (WAVEHDR* x : h) EXPECT_TRUE(Done(x));
  EXPECT_EQ(Recorded(h[0]), 600u);
  EXPECT_EQ(Recorded(h[1]), 200u);
  EXPECT_EQ(Recorded(h[2]), 0u);
  auto c0 = Contents(h[0]), c1 = Contents(h[1]);
  c0.insert(c0.end(), c1.begin(), c1.end());
  EXPECT_EQ(c0, data);
  EXPECT_EQ(PositionBytes(), 0u);
}

TEST_F(ScriptedStream, AnOwnerLateByASecondLosesNoSample) {
  // The device holds 1024 frames; the owner queues nothing for 1.5 s of audio.
  TWaveStream& s = OpenInput(1024);
  const auto data = PatternBytes(12000 * kFrame, 3);
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  // A chunk of 1000 frames fits the 1024-frame device only if the previous one has been read,
  // which is why each pass waits for Unread to reach zero.
  for (size_t off = 0; off < data.size(); off += 1000 * kFrame) {
    FScript->Feed({data.begin() + static_cast<ptrdiff_t>(off),
                   data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), off + 1000 * kFrame))});
    ASSERT_TRUE(WaitUntil([&] { return FScript->Unread() == 0; })) << "the driver keeps reading at " << off;
  }
  // 10000 and 2000 frames add up to exactly the 12000 fed, so h[1] is done only if not one frame
  // was lost.
  WAVEHDR* h[2] = {Buffer(10000 * kFrame), Buffer(2000 * kFrame)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(h[1]); }));
  auto all = Contents(h[0]), tail = Contents(h[1]);
  all.insert(all.end(), tail.begin(), tail.end());
  EXPECT_EQ(all, data);
  EXPECT_EQ(s.XrunStats().Count, 0u);
}

TEST_F(ScriptedStream, AnOverrunIsCountedWithItsLengthAndTheBuffersHoldOnlyRealFrames) {
  // An owner 3 s late: two seconds wait in the FIFO, the device overruns on the rest.
  TWaveStream& s = OpenInput(1024);
  const uint32_t slack = 8000 * kit::kSlackSeconds;
  const auto data = PatternBytes((slack + 1500) * kFrame, 4);
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  size_t fed = 0;
  while (fed < size_t{slack} * kFrame) {
    size_t n = std::min<size_t>(1000 * kFrame, slack * kFrame - fed);
    FScript->Feed({data.begin() + static_cast<ptrdiff_t>(fed), data.begin() + static_cast<ptrdiff_t>(fed + n)});
    fed += n;
    ASSERT_TRUE(WaitUntil([&] { return FScript->Unread() == 0; }));
  }
  // The FIFO is full: these frames stay in the device until it overruns.
  FScript->Feed({data.begin() + static_cast<ptrdiff_t>(fed), data.begin() + static_cast<ptrdiff_t>(fed + 1000 * kFrame)});
  FScript->Feed({data.begin() + static_cast<ptrdiff_t>(fed + 1000 * kFrame), data.end()});
  const auto after = PatternBytes(100 * kFrame, 5);
  WAVEHDR* h = Buffer(slack * kFrame + 100 * kFrame);
  ASSERT_EQ(s.Submit(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return PositionBytes() >= slack * kFrame; }));
  ASSERT_TRUE(WaitUntil([&] { return FScript->State() == SND_PCM_STATE_RUNNING; }));
  FScript->Feed(after);
  ASSERT_TRUE(WaitUntil([&] { return Done(h); }));
  EXPECT_EQ(s.XrunStats().Count, 1u);
  EXPECT_EQ(s.XrunStats().Frames, 1500u);
  std::vector<uint8_t> expected(data.begin(), data.begin() + slack * kFrame);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(Contents(h), expected) << "the buffer holds the frames before and after the gap, nothing else";
}

// The position follows what was played, not what was written: with all 500 frames in the device it
// is still 0, after 200 consumed it is 400 bytes, and only the last 300 complete the buffer.
TEST_F(ScriptedStream, OutputIsDoneOnlyWhenTheDeviceHasPlayedIt) {
  TWaveStream& s = OpenOutput(4096);
  const auto data = PatternBytes(1000, 6);
  WAVEHDR* h = Buffer(1000);
  std::memcpy(h->lpData, data.data(), data.size());
  ASSERT_EQ(s.Submit(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return FScript->Held() == 500; }));
  EXPECT_FALSE(Done(h));
  EXPECT_EQ(PositionBytes(), 0u);
  FScript->Consume(200);
  ASSERT_TRUE(WaitUntil([&] { return PositionBytes() == 400; }));
  EXPECT_FALSE(Done(h));
  FScript->Consume(300);
  ASSERT_TRUE(WaitUntil([&] { return Done(h); }));
  EXPECT_EQ(PositionBytes(), 1000u);
  EXPECT_EQ(FScript->Written(), data);
}

TEST_F(ScriptedStream, AnUnderrunWithDataWaitingIsCountedAndNothingIsDropped) {
  TWaveStream& s = OpenOutput(256);
  const auto data = PatternBytes(2000, 7);
  WAVEHDR* h = Buffer(2000);
  std::memcpy(h->lpData, data.data(), data.size());
  ASSERT_EQ(s.Submit(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return FScript->Held() == 256; }));
  // The device holds 256 of the buffer's 1000 frames, so 744 are still waiting when it runs dry.
  // That makes this a real xrun, with the 77 frames as its length.
  FScript->Underrun(77);
  for (int i = 0; i < 10 && !Done(h); ++i) {
    // Done is part of the condition because the buffer may finish between two passes, after which
    // Held would stay at zero and the wait would run into its deadline.
    ASSERT_TRUE(WaitUntil([&] { return FScript->Held() > 0 || Done(h); }));
    FScript->Consume(256);
  }
  ASSERT_TRUE(WaitUntil([&] { return Done(h); }));
  EXPECT_EQ(s.XrunStats().Count, 1u);
  EXPECT_EQ(s.XrunStats().Frames, 77u);
  EXPECT_EQ(FScript->Written(), data);
}

// The whole buffer, 50 frames, is already in the device and nothing is queued behind it. The same
// xrun state then just means the end of playback: the buffer completes and nothing is counted.
TEST_F(ScriptedStream, RunningDryAfterTheLastBufferIsNotAnUnderrun) {
  TWaveStream& s = OpenOutput(4096);
  WAVEHDR* h = Buffer(100);
  ASSERT_EQ(s.Submit(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return FScript->Held() == 50; }));
  FScript->Underrun(10);
  ASSERT_TRUE(WaitUntil([&] { return Done(h); }));
  EXPECT_EQ(s.XrunStats().Count, 0u);
}

TEST_F(ScriptedStream, ASoundServersLastFramesPlayOutBeforeTheLastBufferIsDone) {
  // Its delay never falls below what is on its way, and running dry shows only on a sync.
  TWaveStream& s = OpenOutput(4096);
  FScript->ActLikeASoundServer(800);  // 100 ms
  WAVEHDR* h = Buffer(100);
  ASSERT_EQ(s.Submit(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return FScript->Held() == 50; }));
  const auto dry = std::chrono::steady_clock::now();
  FScript->RunDry();
  ASSERT_TRUE(WaitUntil([&] { return Done(h); })) << "a device that ran dry has played it all";
  EXPECT_GE(std::chrono::steady_clock::now() - dry, std::chrono::milliseconds(100))
      << "not before what the server still held had time to play";
  EXPECT_EQ(PositionBytes(), 100u);
  EXPECT_EQ(s.XrunStats().Count, 0u);
  EXPECT_EQ(FScript->State(), SND_PCM_STATE_PREPARED) << "prepared again once it has played";
}

// Error is a negative errno value, as ALSA calls return it, so the test can pass it to
// snd_strerror and look for that text in NativeError.
struct TGoneCase {
  const char* What;
  int Error;
};
void PrintTo(const TGoneCase& C, std::ostream* Out) { *Out << C.What; }

class DeviceGone : public ScriptedStream, public ::testing::WithParamInterface<TGoneCase> {};

TEST_P(DeviceGone, InputEndsItsBuffersWithWhatTheyHoldAndAnswersNoDriver) {
  TWaveStream& s = OpenInput(4096);
  WAVEHDR* h[2] = {Buffer(600), Buffer(600)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  const auto data = PatternBytes(300, 8);
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  FScript->Feed(data);
  ASSERT_TRUE(WaitUntil([&] { return PositionBytes() == 300; }));
  FScript->FailWith(GetParam().Error);
  // The failure has to return both buffers without a Stop or Reset: h[0] with its 300 bytes and
  // h[1] with none.
  ASSERT_TRUE(WaitUntil([&] { return Done(h[1]); }));
  EXPECT_EQ(Recorded(h[0]), 300u);
  EXPECT_EQ(Contents(h[0]), data) << "nothing captured is lost";
  EXPECT_EQ(Recorded(h[1]), 0u);
  WAVEHDR* late = Buffer(100);
  MMTIME t{TIME_BYTES, {}};
  EXPECT_EQ(s.Submit(late), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Start(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Stop(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Reset(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.GetPosition(t), MMSYSERR_NODRIVER);
  EXPECT_NE(s.NativeError().find(snd_strerror(GetParam().Error)), std::string::npos) << s.NativeError();
  EXPECT_LE(s.XrunStats().Count, 1u) << "one xrun, however often its recovery was tried";
  // Close still succeeds on a failed stream and closes the PCM, while the calls above are refused.
  EXPECT_EQ(s.Close(), MMSYSERR_NOERROR);
  EXPECT_TRUE(FScript->Closed());
}

TEST_P(DeviceGone, OutputEndsItsBuffersAndAnswersNoDriver) {
  TWaveStream& s = OpenOutput(256);
  WAVEHDR* h[2] = {Buffer(2000), Buffer(2000)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return FScript->Held() == 256; }));
  FScript->FailWith(GetParam().Error);
  FScript->Consume(256);
  // h[0] alone holds 1000 frames and 256 were consumed, so neither buffer can have finished by
  // playing; the failure has to complete them.
  ASSERT_TRUE(WaitUntil([&] { return Done(h[0]) && Done(h[1]); }));
  uint32_t v = 0;
  MMTIME t{TIME_BYTES, {}};
  EXPECT_EQ(s.Submit(Buffer(10)), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Pause(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Restart(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Reset(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.GetPosition(t), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.GetVolume(v), MMSYSERR_NOERROR) << "the software volume stays readable";
  EXPECT_FALSE(s.NativeError().empty());
  EXPECT_LE(s.XrunStats().Count, 1u) << "one xrun, however often its recovery was tried";
  EXPECT_EQ(s.Close(), MMSYSERR_NOERROR);
}

// What becomes the suffix of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Errors, DeviceGone,
                         ::testing::Values(TGoneCase{"Unplugged", -ENODEV}, TGoneCase{"ServerGone", -EIO},
                                           TGoneCase{"BadState", -EBADFD},
                                           // PipeWire's plugin reports a server that went away
                                           // as an xrun that no recovery clears.
                                           TGoneCase{"EndlessXrun", -EPIPE}),
                         [](const auto& Info) { return std::string(Info.param.What); });

}  // namespace
}  // namespace tonvale::alsa
