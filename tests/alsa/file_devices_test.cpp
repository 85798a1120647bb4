// SPDX-License-Identifier: MIT
// The ALSA driver on real libasound PCMs backed by files (type file over null): what is
// recorded is the input file and what is played is the output file, byte for byte.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>

#include "alsa/alsa_driver.h"
#include "tonvale/pcm_sample.h"
#include "tonvale/virtual_driver.h"
#include "alsa_home.h"
#include "pump.h"

namespace tonvale {
namespace {

using testing::FloatPatternBytes;
using testing::PatternBytes;
using testing::TAlsaTestHome;

// Runs the ALSA driver end to end, from listing and opening devices to the bytes played and
// recorded, with files in place of sound hardware. The fixture installs a private ALSA
// configuration, creates the driver and finds devices by name; tests then open streams, lend them
// WAVEHDR buffers through Submit and wait on one shared event until WHDR_DONE appears. Input files
// are written before a stream opens, and output files are read only after it closes. Headers can
// change while a test looks at them, so flags and counts are read atomically.
uint32_t Flags(const WAVEHDR* h) {
  // atomic_ref needs a non-const object, hence the cast; nothing is written. The acquire load
  // pairs with a releasing store of the flag, so whoever sees WHDR_DONE also sees what was written
  // to the buffer before it.
  return std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwFlags).load(std::memory_order_acquire);
}
uint32_t Recorded(const WAVEHDR* h) {
  return std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwBytesRecorded).load(std::memory_order_acquire);
}
bool Done(const WAVEHDR* h) { return (Flags(h) & WHDR_DONE) != 0; }

// Derives frame size and byte rate: 2 channels of 24 bits give 2 * 24 / 8 = 6 bytes a frame, so
// samples are packed in three bytes, and 48000 Hz gives 288000 bytes a second.
WAVEFORMATEX Pcm(uint16_t Channels, uint32_t Rate, uint16_t Bits) {
  const uint16_t align = static_cast<uint16_t>(Channels * Bits / 8);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * align, align, Bits, 0};
}

WAVEFORMATEX Float(uint16_t Channels, uint32_t Rate) {
  WAVEFORMATEX f = Pcm(Channels, Rate, 32);
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  return f;
}

class AlsaFileDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    FHome.AddFilePcm("tonvale_plain");
    FHome.AddFilePcm("tonvale_named", "Tonvale Test Device");
    // Converts to mu-law for its slave, so it takes none of the component's PCM formats.
    FHome.AddConfig(
        "pcm.tonvale_mulaw {\n type mulaw\n slave { pcm { type file slave.pcm \"null\" file "
        "\"@DIR@/mulaw.out\" format \"raw\" } format S16_LE }\n}");
    // Its slave does not exist: listed, but it cannot be opened.
    FHome.AddConfig("pcm.tonvale_broken {\n type plug\n slave.pcm \"tonvale_no_such_pcm\"\n}");
    // The configuration must be in place before the driver exists, since the driver's lists are
    // made from it.
    FHome.Install();
    FDriver = CreateAlsaDriver();
    // Auto-reset and initially unsignalled: a satisfied wait consumes the signal, so several
    // completions may show up as one.
    FEvent = CreateEventW(nullptr, false, false, nullptr);
    ASSERT_NE(FEvent, 0);
  }
  void TearDown() override {
    // Streams go first because they signal FEvent, which is closed last. An entry is null when its
    // open failed, and a test may already have closed its stream, so the result of this Close is
    // not checked.
    for (auto& s : FStreams)
      if (s) s->Close();
    FStreams.clear();
    FDriver.reset();
    CloseHandle(FEvent);
  }

  // The device number of the device whose record carries Name; -2 when none does.
  int32_t DeviceNamed(TWaveDirection Direction, const std::u16string& Name) {
    const uint32_t n = FDriver->DeviceCount(Direction);
    for (uint32_t i = 0; i < n; ++i) {
      TWaveDeviceCaps caps;
      if (FDriver->GetCaps(Direction, static_cast<int32_t>(i), caps) == MMSYSERR_NOERROR && caps.Name == Name)
        return static_cast<int32_t>(i);
    }
    // Not -1, because that is WAVE_MAPPER and would open the default device instead of failing.
    return -2;
  }
  // FStreams owns the stream, so the returned pointer stays valid until TearDown, even after a
  // test closes it. A failed open is recorded without ending the test and returns null.
  TWaveStream* Open(TWaveDirection Direction, const std::u16string& Name, const WAVEFORMATEX& Format) {
    int32_t device = DeviceNamed(Direction, Name);
    EXPECT_GE(device, 0);
    std::unique_ptr<TWaveStream> s;
    MMRESULT r = FDriver->Open(Direction, device, Format, TWaveCallback{FEvent}, &s);
    EXPECT_EQ(r, MMSYSERR_NOERROR);
    FStreams.push_back(std::move(s));
    return FStreams.back().get();
  }
  // Makes a buffer ready to submit. The flags are set by hand because the tests call the driver
  // directly, with no wave API in front to prepare and queue the header. The 0xEE filling makes
  // bytes that a recording never reached differ from silence.
  WAVEHDR* Buffer(uint32_t Bytes, const uint8_t* Data = nullptr) {
    auto& b = FBuffers.emplace_back();
    b.Data.assign(Bytes, 0xEE);
    if (Data) std::copy(Data, Data + Bytes, b.Data.begin());
    b.Header.lpData = b.Data.data();
    b.Header.dwBufferLength = Bytes;
    b.Header.dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
    return &b.Header;
  }
  // Waits for a condition on the headers, not for a number of signals, since signals can merge.
  // The limit is 20 seconds.
  bool WaitUntil(const std::function<bool()>& Cond) {
    return test::WaitOnEventUntil(FEvent, Cond, std::chrono::seconds(20));
  }
  // Takes only the bytes counted as recorded, which may be fewer than the buffer holds; call it
  // once the buffer is done.
  static std::vector<uint8_t> Contents(const WAVEHDR* h) {
    const auto* p = static_cast<const uint8_t*>(h->lpData);
    return {p, p + Recorded(h)};
  }
  // Splits Total bytes into buffers of uneven sizes, some ending inside a frame.
  static std::vector<uint32_t> UnevenSizes(uint32_t Total) {
    std::vector<uint32_t> sizes;
    // One pass of the pattern is 17210 bytes. A total of 24000 leaves 6790 for the second pass:
    // 4097, 333, 1 and then 2359, cut down from 12000. A total of 0 would give no buffers, and
    // callers use headers.back().
    const uint32_t pattern[] = {4097, 333, 1, 12000, 777, 2};
    for (size_t i = 0; Total > 0; ++i) {
      uint32_t n = std::min(Total, pattern[i % 6]);
      sizes.push_back(n);
      Total -= n;
    }
    return sizes;
  }

  struct TBuffer {
    std::vector<uint8_t> Data;
    WAVEHDR Header{};
  };
  // Declared first and so destroyed last, after the driver, streams and buffers that depend on it.
  TAlsaTestHome FHome;
  std::shared_ptr<TWaveDriver> FDriver;
  HANDLE FEvent = 0;
  std::vector<std::unique_ptr<TWaveStream>> FStreams;
  // A list, because its elements never move: the driver holds header addresses while further
  // buffers are added.
  std::list<TBuffer> FBuffers;
};

TEST_F(AlsaFileDevices, PrivatePcmsAreListedByNameInBothDirections) {
  for (TWaveDirection d : {TWaveDirection::Output, TWaveDirection::Input}) {
    EXPECT_GE(DeviceNamed(d, u"tonvale_plain"), 0);
    EXPECT_GE(DeviceNamed(d, u"Tonvale Test Device"), 0) << "the hint's description names it";
    EXPECT_GE(DeviceNamed(d, u"tonvale_mulaw"), 0);
    EXPECT_EQ(DeviceNamed(d, u"default"), -2) << "default is only the mapper";
    EXPECT_EQ(DeviceNamed(d, u"null"), -2);
    TWaveDeviceCaps mapper;
    ASSERT_EQ(FDriver->GetCaps(d, WAVE_MAPPER, mapper), MMSYSERR_NOERROR);
    EXPECT_FALSE(mapper.Name.empty());
  }
}

TEST_F(AlsaFileDevices, CapabilitiesComeFromTheProbe) {
  TWaveDeviceCaps out, in, mulaw;
  ASSERT_EQ(FDriver->GetCaps(TWaveDirection::Output, DeviceNamed(TWaveDirection::Output, u"tonvale_plain"), out), 0u);
  ASSERT_EQ(FDriver->GetCaps(TWaveDirection::Input, DeviceNamed(TWaveDirection::Input, u"tonvale_plain"), in), 0u);
  ASSERT_EQ(FDriver->GetCaps(TWaveDirection::Output, DeviceNamed(TWaveDirection::Output, u"tonvale_mulaw"), mulaw), 0u);
  // 0xFFFFF is twenty set bits, one for each standard format.
  EXPECT_EQ(out.Formats, 0xFFFFFu) << "the file device takes all 20 standard formats";
  EXPECT_EQ(in.Formats, 0xFFFFFu);
  // A device that takes no PCM format is still listed, only with an empty mask.
  EXPECT_EQ(mulaw.Formats, 0u);
  EXPECT_EQ(out.Channels, 8) << "the null slave's huge channel count is clamped";
  EXPECT_EQ(out.Support, WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE);
  EXPECT_EQ(in.Support, 0u);
  // The library's major version is in the high byte and its minor in the low one: 1 and 2 would
  // give 0x0102.
  EXPECT_EQ(out.DriverVersion, static_cast<uint32_t>((SND_LIB_MAJOR << 8) | SND_LIB_MINOR));
  EXPECT_EQ(out.Mid, 0);
  EXPECT_EQ(out.Pid, 0);
}

TEST_F(AlsaFileDevices, RefusedOpensGiveTheirResults) {
  const WAVEFORMATEX f = Pcm(2, 8000, 16);
  const int32_t count = static_cast<int32_t>(FDriver->DeviceCount(TWaveDirection::Output));
  std::unique_ptr<TWaveStream> s;
  TWaveDeviceCaps caps;
  // Device numbers run from 0 to count - 1, so count itself is the first invalid one.
  EXPECT_EQ(FDriver->GetCaps(TWaveDirection::Output, count, caps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(FDriver->Open(TWaveDirection::Output, count, f, {FEvent}, &s), MMSYSERR_BADDEVICEID);
  const int32_t mulaw = DeviceNamed(TWaveDirection::Output, u"tonvale_mulaw");
  for (uint16_t bits : {8, 16, 24, 32}) {
    EXPECT_EQ(FDriver->Open(TWaveDirection::Output, mulaw, Pcm(2, 8000, bits), {FEvent}, &s), WAVERR_BADFORMAT) << bits;
    // Without a place for the stream the call is only a format query, and it must refuse just as a
    // real open does.
    EXPECT_EQ(FDriver->Open(TWaveDirection::Output, mulaw, Pcm(2, 8000, bits), {FEvent}, nullptr), WAVERR_BADFORMAT);
  }
  // A listed device that cannot be opened at all gives a different result from one that opens but
  // refuses the format.
  const int32_t broken = DeviceNamed(TWaveDirection::Output, u"tonvale_broken");
  ASSERT_GE(broken, 0);
  EXPECT_EQ(FDriver->Open(TWaveDirection::Output, broken, f, {FEvent}, &s), MMSYSERR_NODRIVER);
  EXPECT_EQ(s, nullptr);
  // A query opens nothing that stays open: the device opens normally afterwards.
  const int32_t plain = DeviceNamed(TWaveDirection::Output, u"tonvale_plain");
  EXPECT_EQ(FDriver->Open(TWaveDirection::Output, plain, f, {FEvent}, nullptr), MMSYSERR_NOERROR);
  ASSERT_EQ(FDriver->Open(TWaveDirection::Output, plain, f, {FEvent}, &s), MMSYSERR_NOERROR);
  EXPECT_EQ(s->Close(), MMSYSERR_NOERROR);
}

struct TFormatCase {
  const char* Name;
  WAVEFORMATEX Format;
  // Whole seconds of audio and therefore whole frames, so the position checks divide without
  // remainder: 288000 bytes of 24-bit stereo at 48000 Hz are 48000 frames or 1000 ms.
  uint32_t Bytes;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TFormatCase; failures then show the case's name instead of raw bytes.
void PrintTo(const TFormatCase& C, std::ostream* Out) { *Out << C.Name; }

const TFormatCase kFormats[] = {
    {"U8Mono8000", Pcm(1, 8000, 8), 24000},
    {"U8Stereo11025", Pcm(2, 11025, 8), 44100},
    {"S16Mono22050", Pcm(1, 22050, 16), 88200},
    {"S16Stereo44100", Pcm(2, 44100, 16), 176400},
    {"S24Stereo48000", Pcm(2, 48000, 24), 288000},
    {"S32Mono96000", Pcm(1, 96000, 32), 384000},
    {"FloatStereo48000", Float(2, 48000), 384000},
};

class AlsaFileFormats : public AlsaFileDevices, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(AlsaFileFormats, PlayedBytesAreTheOutputFile) {
  const auto data = PatternBytes(GetParam().Bytes, 11);
  TWaveStream* s = Open(TWaveDirection::Output, u"tonvale_plain", GetParam().Format);
  ASSERT_NE(s, nullptr);
  std::vector<WAVEHDR*> headers;
  uint32_t off = 0;
  for (uint32_t n : UnevenSizes(GetParam().Bytes)) {
    headers.push_back(Buffer(n, data.data() + off));
    off += n;
    ASSERT_EQ(s->Submit(headers.back()), MMSYSERR_NOERROR);
  }
  // Only the last buffer is waited for; the loop below then proves that the earlier ones were
  // finished before it.
  ASSERT_TRUE(WaitUntil([&] { return Done(headers.back()); }));
  for (WAVEHDR* h : headers) EXPECT_TRUE(Done(h)) << "buffers finish in order";
  MMTIME t{TIME_BYTES, {}};
  ASSERT_EQ(s->GetPosition(t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, GetParam().Bytes);
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(s->GetPosition(t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, GetParam().Bytes / GetParam().Format.nBlockAlign);
  t.wType = TIME_MS;
  ASSERT_EQ(s->GetPosition(t), MMSYSERR_NOERROR);
  // The product is taken in 64 bits because 32 would overflow above 4294967 bytes. For the first
  // case it is 24000 * 1000 / 8000 = 3000 ms.
  EXPECT_EQ(t.u.ms, uint64_t{GetParam().Bytes} * 1000 / GetParam().Format.nAvgBytesPerSec);
  // Closing comes first so that the file is complete when it is read.
  ASSERT_EQ(s->Close(), MMSYSERR_NOERROR);
  EXPECT_EQ(FHome.ReadOutput("tonvale_plain"), data);
  off = 0;
  for (WAVEHDR* h : headers) {
    EXPECT_TRUE(std::equal(data.begin() + off, data.begin() + off + h->dwBufferLength,
                           static_cast<uint8_t*>(h->lpData)))
        << "the owner's buffer is never changed";
    off += h->dwBufferLength;
  }
}

TEST_P(AlsaFileFormats, RecordedBytesAreTheInputFile) {
  const auto data = PatternBytes(GetParam().Bytes, 12);
  FHome.WriteInput("tonvale_named", data);
  TWaveStream* s = Open(TWaveDirection::Input, u"Tonvale Test Device", GetParam().Format);
  ASSERT_NE(s, nullptr);
  std::vector<WAVEHDR*> headers;
  for (uint32_t n : UnevenSizes(GetParam().Bytes)) {
    headers.push_back(Buffer(n));
    ASSERT_EQ(s->Submit(headers.back()), MMSYSERR_NOERROR);
  }
  // Input records nothing until Start, so all the buffers are queued beforehand and recording
  // never has to wait for one.
  ASSERT_EQ(s->Start(), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(headers.back()); }));
  std::vector<uint8_t> recorded;
  for (WAVEHDR* h : headers) {
    // Even the buffers of 1 and 333 bytes must come back full, so a frame may be split between two
    // of them.
    EXPECT_EQ(Recorded(h), h->dwBufferLength);
    auto c = Contents(h);
    recorded.insert(recorded.end(), c.begin(), c.end());
  }
  EXPECT_EQ(recorded, data);
  MMTIME t{TIME_BYTES, {}};
  ASSERT_EQ(s->GetPosition(t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, GetParam().Bytes);
  EXPECT_EQ(s->Reset(), MMSYSERR_NOERROR);
  EXPECT_EQ(s->XrunStats().Count, 0u);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, AlsaFileFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// One buffer at a time, each lent only once the last came back: every submit meets the I/O
// thread going to sleep, asleep or just woken, and not one of them may go unseen.
TEST_F(AlsaFileDevices, BuffersLentOneAtATimeAllComeBackInBothDirections) {
  const WAVEFORMATEX f = Pcm(2, 48000, 16);
  // 97 frames of 4 bytes are 388 bytes, about 2 ms at 48000 Hz; 300 rounds make 116400 bytes.
  constexpr uint32_t kRounds = 300, kBytes = 4 * 97;
  const auto data = PatternBytes(kRounds * kBytes, 14);
  FHome.WriteInput("tonvale_plain", data);
  for (TWaveDirection d : {TWaveDirection::Output, TWaveDirection::Input}) {
    const bool output = d == TWaveDirection::Output;
    TWaveStream* s = Open(d, u"tonvale_plain", f);
    ASSERT_NE(s, nullptr);
    if (!output) {
      ASSERT_EQ(s->Start(), MMSYSERR_NOERROR);
    }
    std::vector<uint8_t> recorded;
    for (uint32_t i = 0; i < kRounds; ++i) {
      WAVEHDR* h = Buffer(kBytes, output ? data.data() + i * kBytes : nullptr);
      ASSERT_EQ(s->Submit(h), MMSYSERR_NOERROR);
      ASSERT_TRUE(WaitUntil([&] { return Done(h); })) << (output ? "output" : "input") << " buffer " << i;
      const auto c = Contents(h);
      recorded.insert(recorded.end(), c.begin(), c.end());
    }
    ASSERT_EQ(s->Close(), MMSYSERR_NOERROR);
    // Output is judged by its file and input by the gathered buffers, both against the same data.
    EXPECT_EQ(output ? FHome.ReadOutput("tonvale_plain") : recorded, data) << (output ? "output" : "input");
  }
}

TEST_F(AlsaFileDevices, StopAndResetCountsAddUpToTheInputFile) {
  const WAVEFORMATEX f = Pcm(2, 44100, 16);
  const auto data = PatternBytes(44100 * 4 * 12, 13);
  FHome.WriteInput("tonvale_plain", data);
  TWaveStream* s = Open(TWaveDirection::Input, u"tonvale_plain", f);
  std::vector<WAVEHDR*> headers;
  for (int i = 0; i < 6; ++i) {
    // One second plus 6 bytes, or 44101.5 frames, so a buffer ends inside a frame. Six of them
    // hold 1058436 bytes, half of the 2116800 in the file, so the input cannot run out first.
    headers.push_back(Buffer(44100 * 4 + 6));
    ASSERT_EQ(s->Submit(headers.back()), MMSYSERR_NOERROR);
  }
  auto position = [&] {
    MMTIME t{TIME_BYTES, {}};
    EXPECT_EQ(s->GetPosition(t), MMSYSERR_NOERROR);
    return t.u.cb;
  };
  auto returned = [&] {
    uint64_t sum = 0;
    for (WAVEHDR* h : headers)
      if (Done(h)) sum += Recorded(h);
    return sum;
  };
  // Stop, start, stop: each stop ends the buffer being filled; unbegun ones stay queued.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(s->Start(), MMSYSERR_NOERROR);
    // Stop keeps the position, so in the second round this holds at once and the stop may come
    // very soon after the start.
    ASSERT_TRUE(WaitUntil([&] { return position() > 0; }));
    ASSERT_EQ(s->Stop(), MMSYSERR_NOERROR);
    EXPECT_EQ(returned(), position()) << "what came back is what was recorded";
    bool open = false;
    for (WAVEHDR* h : headers) {
      // Once an unfinished buffer is met, no later one may be done.
      if (!Done(h)) open = true;
      else EXPECT_FALSE(open) << "done buffers are a prefix";
    }
  }
  ASSERT_EQ(s->Start(), MMSYSERR_NOERROR);
  // Reset comes while the device records and must hand back every buffer, including those with no
  // bytes in them.
  ASSERT_EQ(s->Reset(), MMSYSERR_NOERROR);
  std::vector<uint8_t> recorded;
  for (WAVEHDR* h : headers) {
    EXPECT_TRUE(Done(h));
    auto c = Contents(h);
    recorded.insert(recorded.end(), c.begin(), c.end());
  }
  ASSERT_GT(recorded.size(), 0u);
  ASSERT_LE(recorded.size(), data.size());
  // Equality with the file's beginning shows that no byte was lost or repeated where one buffer or
  // round ended and the next began.
  EXPECT_EQ(recorded, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<ptrdiff_t>(recorded.size())))
      << "the partial counts add up to a prefix of the input file";
  EXPECT_EQ(position(), 0u);
}

TEST_F(AlsaFileDevices, VolumeIsASoftwareGainPerChannel) {
  const WAVEFORMATEX f = Pcm(2, 8000, 16);
  TWaveStream* s = Open(TWaveDirection::Output, u"tonvale_plain", f);
  uint32_t v = 0;
  ASSERT_EQ(s->GetVolume(v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // The low word is the left channel and the high word the right.
  ASSERT_EQ(s->SetVolume(0xFFFF8000u), MMSYSERR_NOERROR);  // left half, right full
  ASSERT_EQ(s->GetVolume(v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0xFFFF8000u);
  const int16_t samples[] = {20000, 20000, -20000, -20000, 32767, -32768};
  WAVEHDR* h = Buffer(sizeof samples, reinterpret_cast<const uint8_t*>(samples));
  ASSERT_EQ(s->Submit(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(h); }));
  ASSERT_EQ(s->Close(), MMSYSERR_NOERROR);
  const auto out = FHome.ReadOutput("tonvale_plain");
  ASSERT_EQ(out.size(), sizeof samples);
  // Left samples are halved and right ones kept. Half of 32767 lies between 16383 and 16384, and
  // 16384 shows that the gain rounds instead of truncating.
  const int16_t expected[] = {10000, 20000, -10000, -20000, 16384, -32768};
  EXPECT_EQ(std::memcmp(out.data(), expected, sizeof expected), 0);
  uint32_t p = 0;
  // The stream is closed by now but still owned by FStreams, so it can be asked; these refusals do
  // not need an open device.
  EXPECT_EQ(s->GetPitch(p), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(s->SetPitch(0x10000), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(s->GetPlaybackRate(p), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(s->SetPlaybackRate(0x10000), MMSYSERR_NOTSUPPORTED);
}

// The virtual driver is the reference a driver is written from: at every volume, per channel,
// the ALSA driver writes the very bytes it does.
TEST_F(AlsaFileDevices, VolumeWritesTheBytesTheVirtualDriverWrites) {
  const uint32_t gains[] = {0, 1, 0x4000, 0x8000, 0xFFFE, 0xFFFF};
  constexpr uint32_t kFrames = 600;
  for (const WAVEFORMATEX& f : {Pcm(2, 8000, 8), Pcm(2, 8000, 16), Pcm(2, 8000, 24), Pcm(2, 8000, 32), Float(2, 8000)}) {
    const bool isFloat = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    const uint16_t bits = f.wBitsPerSample;
    const uint32_t width = bits / 8u;
    // The edges of the width first (where rounding and truncation part), then varied samples.
    std::vector<uint8_t> data =
        isFloat ? FloatPatternBytes(kFrames * f.nBlockAlign, 15) : PatternBytes(kFrames * f.nBlockAlign, 15);
    const int64_t full = pcm::FullScale(width);
    const int64_t edges[] = {-full, -full + 1, -2, -1, 0, 1, 2, full - 2, full - 1, full / 2, -full / 2, 127};
    for (size_t i = 0; i < std::size(edges) && !isFloat; ++i)
      pcm::StoreSample(data.data() + i * width, width, static_cast<int32_t>(edges[i]));

    auto reference = std::make_shared<TVirtualDriver>();
    reference->AddOutput();
    std::unique_ptr<TWaveStream> virt;
    ASSERT_EQ(reference->Open(TWaveDirection::Output, 0, f, TWaveCallback{FEvent}, &virt), MMSYSERR_NOERROR);
    TWaveStream* alsa = Open(TWaveDirection::Output, u"tonvale_plain", f);
    ASSERT_NE(alsa, nullptr);
    for (size_t i = 0; i < std::size(gains); ++i) {
      const uint32_t volume = gains[i] | gains[std::size(gains) - 1 - i] << 16;
      for (TWaveStream* s : {virt.get(), alsa}) ASSERT_EQ(s->SetVolume(volume), MMSYSERR_NOERROR);
      WAVEHDR* v = Buffer(static_cast<uint32_t>(data.size()), data.data());
      WAVEHDR* a = Buffer(static_cast<uint32_t>(data.size()), data.data());
      ASSERT_EQ(virt->Submit(v), MMSYSERR_NOERROR);
      ASSERT_EQ(alsa->Submit(a), MMSYSERR_NOERROR);
      reference->AdvanceFrames(kFrames);
      ASSERT_TRUE(Done(v));
      ASSERT_TRUE(WaitUntil([&] { return Done(a); }));
    }
    ASSERT_EQ(alsa->Close(), MMSYSERR_NOERROR);
    ASSERT_EQ(virt->Close(), MMSYSERR_NOERROR);
    const auto played = reference->Played(0).Bytes;
    ASSERT_EQ(played.size(), data.size() * std::size(gains));
    const auto written = FHome.ReadOutput("tonvale_plain");
    ASSERT_EQ(written.size(), played.size()) << bits << (isFloat ? " bits float" : " bits");
    for (size_t at = 0; at < played.size(); at += width)
      ASSERT_TRUE(std::equal(played.begin() + at, played.begin() + at + width, written.begin() + at))
          << bits << " bits, volume " << std::hex << (gains[at / data.size()] | gains[5 - at / data.size()] << 16)
          << std::dec << ", sample " << at % data.size() / width;
  }
}

TEST_F(AlsaFileDevices, PauseHoldsOutputAndResetReturnsIt) {
  const WAVEFORMATEX f = Pcm(1, 8000, 8);
  TWaveStream* s = Open(TWaveDirection::Output, u"tonvale_plain", f);
  ASSERT_EQ(s->Pause(), MMSYSERR_NOERROR);
  const auto data = PatternBytes(800, 14);
  WAVEHDR* h = Buffer(800, data.data());
  ASSERT_EQ(s->Submit(h), MMSYSERR_NOERROR);
  // The 50 ms pass without a signal, which shows that the paused stream did not return the buffer.
  EXPECT_EQ(WaitForSingleObject(FEvent, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(Done(h)) << "a paused device plays nothing";
  // Succeeds although no loop is playing.
  ASSERT_EQ(s->BreakLoop(), MMSYSERR_NOERROR);
  ASSERT_EQ(s->Reset(), MMSYSERR_NOERROR);
  EXPECT_TRUE(Done(h)) << "reset returns pending output";
  // Reset left the pause: the next buffer plays.
  WAVEHDR* again = Buffer(800, data.data());
  ASSERT_EQ(s->Submit(again), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(again); }));
  ASSERT_EQ(s->Pause(), MMSYSERR_NOERROR);
  ASSERT_EQ(s->Restart(), MMSYSERR_NOERROR);
  ASSERT_EQ(s->Close(), MMSYSERR_NOERROR);
  // Both buffers carried the same 800 bytes, and the file holds them once: the buffer returned by
  // Reset was never written.
  EXPECT_EQ(FHome.ReadOutput("tonvale_plain"), data);
}

}  // namespace
}  // namespace tonvale
