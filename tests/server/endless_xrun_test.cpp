// PipeWire's ALSA plugin reports a server that went away as an xrun that no recovery clears. A
// device that answers every call with -EPIPE from then on stands in for it here: the stream
// must end like an unplugged device, neither spinning on recoveries nor leaving buffers queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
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

// Each test opens a stream on a scripted device, queues headers from Buffer and waits for a known
// device state before FailWith turns every later answer into an error. It then waits on FEvent
// until the headers are done and checks that the stream refuses further work. FScript is shared by
// the test and the device, so the test can feed, drain or break it while the stream runs. A frame
// of this format is 2 bytes, so 256 frames are 512 bytes.
const WAVEFORMATEX kMono16{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

bool Done(const WAVEHDR* h) {
  // The flags may change while a test polls them, hence the atomic load. Acquire order also makes
  // fields written before a releasing store of the flag, such as dwBytesRecorded, readable
  // afterwards.
  return (std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwFlags).load(std::memory_order_acquire) & WHDR_DONE) != 0;
}

class EndlessXrun : public ::testing::Test {
 protected:
  void SetUp() override { FEvent = CreateEventW(nullptr, false, false, nullptr); }
  void TearDown() override {
    // The stream goes first, because it was given FEvent and pointers into FBuffers. Close can run
    // a second time here, after a test's own Close.
    if (FStream) FStream->Close();
    FStream.reset();
    CloseHandle(FEvent);
  }
  TWaveStream& Open(TWaveDirection Direction, snd_pcm_uframes_t Capacity) {
    FScript = std::make_shared<TScript>(2, Capacity);
    std::string native;
    EXPECT_EQ(CreateAlsaStream(Direction, MakeScriptedPcm(FScript, 16, Direction), kMono16, TWaveCallback{FEvent},
                               FStream, native),
              MMSYSERR_NOERROR)
        << native;
    return *FStream;
  }
  WAVEHDR* Buffer(uint32_t Bytes) {
    // A std::list never moves its elements, so header pointers handed out earlier stay valid as
    // buffers are added.
    auto& b = FBuffers.emplace_back();
    b.Data.assign(Bytes, 0xEE);
    b.Header.lpData = b.Data.data();
    b.Header.dwBufferLength = Bytes;
    b.Header.dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
    return &b.Header;
  }
  bool WaitUntil(const std::function<bool()>& Cond) {
    return test::WaitOnEventUntil(FEvent, Cond, std::chrono::seconds(10));
  }

  struct TBuffer {
    std::vector<uint8_t> Data;
    WAVEHDR Header{};
  };
  HANDLE FEvent = 0;
  std::shared_ptr<TScript> FScript;
  std::unique_ptr<TWaveStream> FStream;
  std::list<TBuffer> FBuffers;
};

TEST_F(EndlessXrun, OutputEndsItsBuffersAndAnswersNoDriver) {
  TWaveStream& s = Open(TWaveDirection::Output, 256);
  // Each buffer holds 1000 frames against a device capacity of 256, so both are still unfinished
  // when the device fails.
  WAVEHDR* h[2] = {Buffer(2000), Buffer(2000)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return FScript->Held() == 256; }));
  FScript->FailWith(-EPIPE);
  // The failure is set before the drain, so the stream has no chance to refill the emptied device
  // successfully.
  FScript->Consume(256);
  ASSERT_TRUE(WaitUntil([&] { return Done(h[0]) && Done(h[1]); })) << "the stream keeps trying to recover";
  MMTIME t{TIME_BYTES, {}};
  EXPECT_EQ(s.Submit(Buffer(10)), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.GetPosition(t), MMSYSERR_NODRIVER);
  TWaveXrunStats x = s.XrunStats();
  EXPECT_LE(x.Count, 1u) << "one underrun, however often its recovery was tried";
  EXPECT_NE(s.NativeError().find("xrun"), std::string::npos) << s.NativeError();
  EXPECT_EQ(s.Close(), MMSYSERR_NOERROR);
}

TEST_F(EndlessXrun, InputEndsItsBuffersWithWhatTheyHold) {
  TWaveStream& s = Open(TWaveDirection::Input, 4096);
  WAVEHDR* h[2] = {Buffer(600), Buffer(600)};
  for (WAVEHDR* x : h) ASSERT_EQ(s.Submit(x), MMSYSERR_NOERROR);
  ASSERT_EQ(s.Start(), MMSYSERR_NOERROR);
  const auto data = PatternBytes(300, 3);
  FScript->Feed(data);
  MMTIME t{TIME_BYTES, {}};
  // Only once the position shows all 300 bytes is the device broken; failing earlier could lose
  // fed bytes and make the count below uncertain.
  ASSERT_TRUE(WaitUntil([&] { return s.GetPosition(t) == MMSYSERR_NOERROR && t.u.cb == 300; }));
  FScript->FailWith(-EPIPE);
  // Waiting for the last buffer alone relies on buffers ending in queue order: h[0] is half full
  // with 300 of 600 bytes, h[1] empty.
  ASSERT_TRUE(WaitUntil([&] { return Done(h[1]); })) << "the stream keeps trying to recover";
  EXPECT_EQ(h[0]->dwBytesRecorded, 300u);
  EXPECT_EQ(std::vector<uint8_t>(FBuffers.front().Data.begin(), FBuffers.front().Data.begin() + 300), data);
  EXPECT_EQ(h[1]->dwBytesRecorded, 0u);
  EXPECT_EQ(s.Start(), MMSYSERR_NODRIVER);
  EXPECT_LE(s.XrunStats().Count, 1u);
  EXPECT_EQ(s.Close(), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace tonvale::alsa
