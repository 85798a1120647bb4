// SPDX-License-Identifier: MIT
#include "standard_formats.h"
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"
#include "tonvale/platform/text.h"

namespace tonvale {
namespace {

static_assert(TFormats::Size == kStandardFormats.size(), "one member per standard format");

constexpr const char* SupportNames[TSupports::Size] = {
    "suPitchControl",  "suPlaybackRateControl",    "suVolumeControl", "suSeparateVolumes",
    "suSynchronous",   "suAccurateSamplePosition", "suDirectSound"};

template <typename TCaps>
TWaveCapsRecord ToRecord(const TCaps& Caps) {
  // Support is not filled in here because the input structure has no dwSupport; the player's Read
  // adds it afterwards.
  TWaveCapsRecord r;
  r.Mid = Caps.wMid;
  r.Pid = Caps.wPid;
  r.DriverVersion = Caps.vDriverVersion;
  r.ProductName = Utf16ZToUtf8(Caps.szPname, MAXPNAMELEN);
  r.Formats = Caps.dwFormats;
  r.Channels = Caps.wChannels;
  return r;
}

}  // namespace

TFormats MaskToFormats(uint32_t Mask) { return TFormats::FromBits(Mask & kAllStandardFormats); }
TSupports MaskToSupports(uint32_t Mask) { return TSupports::FromBits(Mask); }

// "fo44kHz16bitStereo": the rate in whole kHz, the bits, the channels.
std::string FormatName(TFormat Format) {
  if (static_cast<size_t>(Format) >= kStandardFormats.size()) return {};
  const TStandardFormat& f = kStandardFormats[Format];
  return "fo" + std::to_string(f.Rate / 1000) + "kHz" + std::to_string(f.Bits) + "bit" +
         (f.Channels == 2 ? "Stereo" : "Mono");
}

std::string SupportName(TSupport Support) {
  return static_cast<int>(Support) < TSupports::Size ? SupportNames[Support] : std::string();
}

uint16_t TWaveCapabilities::Manufacturer() const { return Read().Mid & 0xFFu; }
uint16_t TWaveCapabilities::Product() const { return Read().Pid & 0xFFu; }
std::string TWaveCapabilities::ProductName() const { return Read().ProductName; }
// The high byte is the major version and the low byte the minor one: 0x0412 gives 4 and 18.
uint8_t TWaveCapabilities::DriverMajorVersion() const { return static_cast<uint8_t>(Read().DriverVersion >> 8); }
uint8_t TWaveCapabilities::DriverMinorVersion() const { return static_cast<uint8_t>(Read().DriverVersion); }
TFormats TWaveCapabilities::Formats() const { return MaskToFormats(Read().Formats); }
uint16_t TWaveCapabilities::Channels() const { return Read().Channels; }

TWaveNativeRanges TWaveCapabilities::NativeRanges() const {
  TWaveNativeRanges ranges;
  const MMRESULT r = ReadRanges(ranges);
  if (r == MMSYSERR_NOTSUPPORTED) return {};
  CheckError(r);
  return ranges;
}

TPlayerCapabilities::TPlayerCapabilities(TFPlayer* Player) : TWaveCapabilities(Player) {}

TWaveCapsRecord TPlayerCapabilities::Read() const {
  WAVEOUTCAPSW caps{};
  // Takes the device number, not an open handle, so a closed player can be asked as well. A
  // failure raises the plain "Unknown error N." text.
  CheckError(waveOutGetDevCapsW(FOwner->Device(), &caps, sizeof(caps)));
  TWaveCapsRecord r = ToRecord(caps);
  r.Support = caps.dwSupport;
  return r;
}

MMRESULT TPlayerCapabilities::ReadRanges(TWaveNativeRanges& Ranges) const {
  return waveOutGetNativeRanges(FOwner->Device(), &Ranges);
}

TSupports TPlayerCapabilities::Supports() const { return MaskToSupports(Read().Support); }

TRecorderCapabilities::TRecorderCapabilities(TFRecorder* Recorder) : TWaveCapabilities(Recorder) {}

TWaveCapsRecord TRecorderCapabilities::Read() const {
  WAVEINCAPSW caps{};
  CheckError(waveInGetDevCapsW(FOwner->Device(), &caps, sizeof(caps)));
  return ToRecord(caps);
}

MMRESULT TRecorderCapabilities::ReadRanges(TWaveNativeRanges& Ranges) const {
  return waveInGetNativeRanges(FOwner->Device(), &Ranges);
}

}  // namespace tonvale
