// SPDX-License-Identifier: MIT
// The formats the front takes: PCM, and 32-bit float where the driver carries it, either plain
// or as the extensible record, which the driver always sees as the plain PCM or float format.
#include <gtest/gtest.h>

#include <optional>

#include "tonvale/wave_driver.h"

namespace tonvale {
namespace {

// Answers format queries and keeps the format it was asked about.
class TFormatDriver final : public TWaveDriver {
 public:
  explicit TFormatDriver(bool Float) : FFloat(Float) {}
  std::string Name() const override { return "formats"; }
  uint32_t DeviceCount(TWaveDirection) override { return 1; }
  MMRESULT GetCaps(TWaveDirection, int32_t, TWaveDeviceCaps&) override { return MMSYSERR_NOERROR; }
  bool CarriesFloat() const override { return FFloat; }
  MMRESULT Open(TWaveDirection, int32_t, const WAVEFORMATEX& Format, TWaveCallback, std::unique_ptr<TWaveStream>*,
                std::string*) override {
    Seen = Format;
    return MMSYSERR_NOERROR;
  }
  std::optional<WAVEFORMATEX> Seen;

 private:
  bool FFloat;
};

WAVEFORMATEX Plain(uint16_t Tag, uint16_t Bits, uint16_t Channels = 2) {
  const uint16_t align = static_cast<uint16_t>(Channels * Bits / 8);
  return WAVEFORMATEX{Tag, Channels, 48000, 48000u * align, align, Bits, 0};
}

WAVEFORMATEXTENSIBLE Extensible(const GUID& Sub, uint16_t Bits, uint16_t ValidBits, uint16_t Extra = 22) {
  WAVEFORMATEXTENSIBLE x{Plain(WAVE_FORMAT_EXTENSIBLE, Bits), ValidBits, 3, Sub};
  x.Format.cbSize = Extra;
  return x;
}

WAVEFORMATEXTENSIBLE Simple(uint16_t Tag, uint16_t Bits) { return {Plain(Tag, Bits), 0, 0, {}}; }

constexpr GUID kOtherSub{0x00000002, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct TFormatCase {
  const char* Name;
  WAVEFORMATEXTENSIBLE Format;  // only Format.Format is read unless the tag is extensible
  bool DriverFloat;
  MMRESULT Result;
  uint16_t SeenTag;  // the tag the driver is given (when the result is success)
};

TEST(WaveFrontFormats, FloatWhereTheDriverCarriesItAndExtensibleAsThePlainFormat) {
  const TFormatCase cases[] = {
      {"pcm 16", Simple(WAVE_FORMAT_PCM, 16), false, MMSYSERR_NOERROR, WAVE_FORMAT_PCM},
      {"float 32", Simple(WAVE_FORMAT_IEEE_FLOAT, 32), true, MMSYSERR_NOERROR, WAVE_FORMAT_IEEE_FLOAT},
      {"float 32, driver without float", Simple(WAVE_FORMAT_IEEE_FLOAT, 32), false, WAVERR_BADFORMAT, 0},
      {"float 16", Simple(WAVE_FORMAT_IEEE_FLOAT, 16), true, WAVERR_BADFORMAT, 0},
      {"float 64", Simple(WAVE_FORMAT_IEEE_FLOAT, 64), true, WAVERR_BADFORMAT, 0},
      {"extensible float", Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32), true, MMSYSERR_NOERROR,
       WAVE_FORMAT_IEEE_FLOAT},
      {"extensible float, driver without float", Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32), false,
       WAVERR_BADFORMAT, 0},
      {"extensible pcm 24", Extensible(KSDATAFORMAT_SUBTYPE_PCM, 24, 24), false, MMSYSERR_NOERROR, WAVE_FORMAT_PCM},
      {"extensible valid bits differ", Extensible(KSDATAFORMAT_SUBTYPE_PCM, 24, 20), true, WAVERR_BADFORMAT, 0},
      {"extensible other sub-format", Extensible(kOtherSub, 16, 16), true, WAVERR_BADFORMAT, 0},
      {"extensible without its extension", Extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 0), true, WAVERR_BADFORMAT, 0},
      {"extensible float 16", Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 16, 16), true, WAVERR_BADFORMAT, 0},
  };
  for (const auto& c : cases) {
    auto driver = std::make_shared<TFormatDriver>(c.DriverFloat);
    SetActiveWaveDriver(driver);
    EXPECT_EQ(tonvale::waveOutOpen(nullptr, WAVE_MAPPER, &c.Format.Format, 0, 0, WAVE_FORMAT_QUERY), c.Result) << c.Name;
    EXPECT_EQ(tonvale::waveInOpen(nullptr, WAVE_MAPPER, &c.Format.Format, 0, 0, WAVE_FORMAT_QUERY), c.Result) << c.Name;
    if (c.Result != MMSYSERR_NOERROR) {
      EXPECT_FALSE(driver->Seen) << c.Name << ": the driver is not asked";
      continue;
    }
    ASSERT_TRUE(driver->Seen) << c.Name;
    EXPECT_EQ(driver->Seen->wFormatTag, c.SeenTag) << c.Name;
    EXPECT_EQ(driver->Seen->cbSize, 0) << c.Name;
    EXPECT_EQ(driver->Seen->wBitsPerSample, c.Format.Format.wBitsPerSample) << c.Name;
    EXPECT_EQ(driver->Seen->nBlockAlign, c.Format.Format.nBlockAlign) << c.Name;
  }
  SetActiveWaveDriver(nullptr);
}

}  // namespace
}  // namespace tonvale
