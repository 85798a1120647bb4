// SPDX-License-Identifier: MIT
// Sample formats, position records, USB ids and the capture FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "alsa/alsa_fifo.h"
#include "alsa/alsa_format.h"
#include "alsa/alsa_pcm.h"
#include "alsa/alsa_probe.h"
#include "alsa/alsa_usb.h"

namespace tonvale::alsa {
namespace {

TEST(SampleFormats, MapTheComponentsBitDepthsToLittleEndianPcm) {
  EXPECT_EQ(PcmFormatForBits(8), SND_PCM_FORMAT_U8);
  EXPECT_EQ(PcmFormatForBits(16), SND_PCM_FORMAT_S16_LE);
  EXPECT_EQ(PcmFormatForBits(24), SND_PCM_FORMAT_S24_3LE);
  EXPECT_EQ(PcmFormatForBits(32), SND_PCM_FORMAT_S32_LE);
  EXPECT_EQ(PcmFormatForBits(12), SND_PCM_FORMAT_UNKNOWN);
  for (const auto& f : kStandardFormats)
    EXPECT_EQ(snd_pcm_format_physical_width(PcmFormatForBits(f.Bits)), f.Bits);
}

TEST(SampleFormats, TheStandardTableFollowsTheMaskBits) {
  for (size_t i = 0; i < kStandardFormats.size(); ++i) {
    const auto& f = kStandardFormats[i];
    EXPECT_EQ(f.Mask, 1u << i);
    EXPECT_EQ(f.Channels, (i & 1) ? 2 : 1);
    EXPECT_EQ(f.Bits, (i & 2) ? 16 : 8);
    const uint32_t rates[] = {11025, 22050, 44100, 48000, 96000};
    EXPECT_EQ(f.Rate, rates[i / 4]);
  }
}

TEST(PeriodSize, IsAnEighthOfASecondInBothDirectionsAndAPowerOfTwoNoShorterThanAServersCycle) {
  for (uint32_t rate : {8000u, 11025u, 44100u, 48000u, 96000u, 192000u, 1000u}) {
    const snd_pcm_uframes_t p = PreferredPeriodFrames(rate);
    EXPECT_EQ(p, std::max<snd_pcm_uframes_t>(rate / 8, 32)) << rate;
    // A sound server's PCM: the shortest power of two no shorter than that and the server's cycle.
    const snd_pcm_uframes_t s = PreferredPeriodFrames(rate, true);
    const uint64_t cycle = (uint64_t{rate} * kServerCycleFrames + kServerCycleRate - 1) / kServerCycleRate;
    const uint64_t least = std::max<uint64_t>(p, cycle);
    EXPECT_EQ(s & (s - 1), 0u) << rate;
    EXPECT_TRUE(s >= least && s / 2 < least) << rate << " " << s;
  }
}

TEST(PositionRecords, AnswerBytesSamplesAndMillisecondsAndSayWhatElseTheyGave) {
  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
  struct {
    uint32_t Asked, Given, Value;
  } cases[] = {{TIME_BYTES, TIME_BYTES, 48000}, {TIME_SAMPLES, TIME_SAMPLES, 12000}, {TIME_MS, TIME_MS, 1500},
               {TIME_SMPTE, TIME_BYTES, 48000}, {TIME_MIDI, TIME_BYTES, 48000},     {TIME_TICKS, TIME_BYTES, 48000}};
  for (const auto& c : cases) {
    MMTIME t{};
    t.wType = c.Asked;
    FillWaveTime(t, 12000, f);
    EXPECT_EQ(t.wType, c.Given);
    EXPECT_EQ(t.u.cb, c.Value) << c.Asked;
  }
}

TEST(UsbIds, ParseTheProcFormOnly) {
  uint16_t v = 1, p = 1;
  ASSERT_TRUE(ParseUsbId("046d:0a44\n", v, p));
  EXPECT_EQ(v, 0x046d);
  EXPECT_EQ(p, 0x0a44);
  for (const char* bad : {"", "046d", "046d:0a4", "046d-0a44", "zz6d:0a44", "046d:0a44:1"}) {
    v = p = 7;
    EXPECT_FALSE(ParseUsbId(bad, v, p)) << bad;
    EXPECT_EQ(v, 7);
    EXPECT_EQ(p, 7);
  }
  EXPECT_FALSE(ReadCardUsbIds("NoSuchCardAnywhere", v, p));
}

TEST(ChannelCount, AbsurdCountsAreClamped) {
  EXPECT_EQ(ClampChannels(0), 0);
  EXPECT_EQ(ClampChannels(2), 2);
  EXPECT_EQ(ClampChannels(8), 8);
  EXPECT_EQ(ClampChannels(10000), kMaxReportedChannels);
  EXPECT_EQ(ClampChannels(1073741823u), kMaxReportedChannels);
}

TEST(CapabilityRecord, ConvertingPcmsAreKnownWithoutOpeningOthersAreProbed) {
  struct Case {
    TAlsaDeviceEntry Entry;
    bool Known;
  } cases[] = {
      {{TAlsaDeviceKind::Card, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH", "PCH"}, true},
      {{TAlsaDeviceKind::Card, "sysdefault:CARD=Headset", "Jabra", "Headset"}, false},
      {{TAlsaDeviceKind::Server, "pipewire", "PipeWire Sound Server", {}}, true},
      {{TAlsaDeviceKind::Server, "pulse", "PulseAudio Sound Server", {}}, true},
      {{TAlsaDeviceKind::Server, "jack", "JACK Audio Connection Kit", {}}, false},
      {{TAlsaDeviceKind::User, "tape", "Tape deck", {}}, false},
      {{TAlsaDeviceKind::Server, kMapperPcm, WAVE_MAPPER_NAME, {}}, false},
  };
  for (const auto& c : cases) {
    TAlsaProbeResult r;
    EXPECT_EQ(CapsWithoutOpening(c.Entry, r), c.Known) << c.Entry.Pcm;
    if (!c.Known) continue;
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Formats, 0x000FFFFFu);
    EXPECT_EQ(r.Channels, 2);
  }
}

TEST(CaptureFifo, KeepsBytesInOrderAcrossTheWrap) {
  TByteFifo fifo;
  ASSERT_TRUE(fifo.Reserve(10));
  std::vector<uint8_t> in(25), out;
  std::iota(in.begin(), in.end(), 1);
  size_t fed = 0;
  while (out.size() < in.size()) {
    size_t n = std::min(fifo.Free(), std::min<size_t>(7, in.size() - fed));
    fifo.Push(in.data() + fed, n);
    fed += n;
    uint8_t buf[3];
    size_t got = fifo.Pop(buf, 3);
    out.insert(out.end(), buf, buf + got);
  }
  EXPECT_EQ(out, in);
  EXPECT_EQ(fifo.Size(), 0u);
}

TEST(CaptureFifo, FillsInPlaceThroughItsFreeSpanInOrderAcrossTheWrap) {
  TByteFifo fifo;
  ASSERT_TRUE(fifo.Reserve(12));
  std::vector<uint8_t> in(100), out;
  std::iota(in.begin(), in.end(), 1);
  size_t fed = 0;
  for (int round = 0; out.size() < in.size(); ++round) {
    // Alternately written in place (as a device read would) and pushed.
    size_t span = 0;
    uint8_t* to = fifo.FreeSpan(span);
    ASSERT_LE(span, fifo.Free());
    const size_t n = std::min<size_t>({span, 5, in.size() - fed});
    if (round % 3 != 2) {
      std::copy_n(in.data() + fed, n, to);
      fifo.Commit(n);
    } else {
      fifo.Push(in.data() + fed, n);
    }
    fed += n;
    uint8_t buf[4];
    const size_t got = fifo.Pop(buf, round % 2 == 0 ? 4 : 2);
    out.insert(out.end(), buf, buf + got);
    ASSERT_LT(round, 1000) << "no progress";
  }
  EXPECT_EQ(out, in);
  size_t span = 0;
  fifo.FreeSpan(span);
  EXPECT_GT(span, 0u) << "an empty FIFO has room";
}

}  // namespace
}  // namespace tonvale::alsa
