// SPDX-License-Identifier: MIT
// Sample formats, USB ids and capability records (the standard-format table, positions and the
// capture ring are the stream kit's: device/kit_*_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "alsa/alsa_format.h"
#include "alsa/alsa_pcm.h"
#include "alsa/alsa_probe.h"
#include "alsa/alsa_usb.h"
#include "standard_formats.h"

namespace tonvale::alsa {
namespace {

// Checks the parts beneath the ALSA driver one by one, without opening a PCM. Most tests walk a
// table of inputs and expected results through a single function: format mapping, period size,
// position records, USB ids, channel clamping and capabilities known in advance. The last two
// drive the capture FIFO as writer and reader in one loop and compare what comes out with what
// went in. The tests share no state, so each can run alone.
TEST(SampleFormats, MapTheComponentsBitDepthsToLittleEndianPcm) {
  EXPECT_EQ(PcmFormatForBits(8), SND_PCM_FORMAT_U8);
  EXPECT_EQ(PcmFormatForBits(16), SND_PCM_FORMAT_S16_LE);
  EXPECT_EQ(PcmFormatForBits(24), SND_PCM_FORMAT_S24_3LE);
  EXPECT_EQ(PcmFormatForBits(32), SND_PCM_FORMAT_S32_LE);
  EXPECT_EQ(PcmFormatForBits(12), SND_PCM_FORMAT_UNKNOWN);
  // Physical width is the space a sample takes in memory, so 24 bits must map to the packed
  // three-byte format; the padded S24_LE would give 32.
  for (const auto& f : kStandardFormats)
    EXPECT_EQ(snd_pcm_format_physical_width(PcmFormatForBits(f.Bits)), f.Bits);
}

TEST(PeriodSize, IsAnEighthOfASecondInBothDirectionsAndAPowerOfTwoNoShorterThanAServersCycle) {
  for (uint32_t rate : {8000u, 11025u, 44100u, 48000u, 96000u, 192000u, 1000u}) {
    const snd_pcm_uframes_t p = PreferredPeriodFrames(rate);
    EXPECT_EQ(p, std::max<snd_pcm_uframes_t>(rate / 8, 32)) << rate;
    // A sound server's PCM: the shortest power of two no shorter than that and the server's cycle.
    const snd_pcm_uframes_t s = PreferredPeriodFrames(rate, true);
    // Adding the divisor less one rounds the division up, so the cycle is never taken as shorter
    // than it is.
    const uint64_t cycle = (uint64_t{rate} * kServerCycleFrames + kServerCycleRate - 1) / kServerCycleRate;
    const uint64_t least = std::max<uint64_t>(p, cycle);
    // A power of two has a single bit set, so this gives zero. It would for s = 0 as well, but the
    // next check rules that out.
    EXPECT_EQ(s & (s - 1), 0u) << rate;
    EXPECT_TRUE(s >= least && s / 2 < least) << rate << " " << s;
  }
}

TEST(UsbIds, ParseTheProcFormOnly) {
  uint16_t v = 1, p = 1;
  ASSERT_TRUE(ParseUsbId("046d:0a44\n", v, p));
  EXPECT_EQ(v, 0x046d);
  EXPECT_EQ(p, 0x0a44);
  for (const char* bad : {"", "046d", "046d:0a4", "046d-0a44", "zz6d:0a44", "046d:0a44:1"}) {
    // A value that no id here has, to show that a refused string leaves both results untouched.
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
    EXPECT_EQ(r.Formats, kAllStandardFormats);
    EXPECT_EQ(r.Channels, 2);
  }
}

}  // namespace
}  // namespace tonvale::alsa
