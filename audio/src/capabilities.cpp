// SPDX-License-Identifier: MIT
#include "tonvale/audio.h"
#include "tonvale/platform/text.h"

namespace tonvale {
namespace {

// Answers questions about a wave device's abilities and turns capability bit masks into sets and
// names. Each getter calls the virtual Read, which asks the driver anew for the owner's current
// device number, so nothing is cached and two getters can describe different devices if that
// number changes in between. The player and recorder versions differ in the driver call they make;
// ToRecord brings both results into one record, and the masks become sets only in the getters. The
// name tables are indexed by enum value, so their order must follow the enums.
constexpr const char* FormatNames[TFormats::Size] = {
    "fo11kHz8bitMono", "fo11kHz8bitStereo", "fo11kHz16bitMono", "fo11kHz16bitStereo",
    "fo22kHz8bitMono", "fo22kHz8bitStereo", "fo22kHz16bitMono", "fo22kHz16bitStereo",
    "fo44kHz8bitMono", "fo44kHz8bitStereo", "fo44kHz16bitMono", "fo44kHz16bitStereo",
    "fo48kHz8bitMono", "fo48kHz8bitStereo", "fo48kHz16bitMono", "fo48kHz16bitStereo",
    "fo96kHz8bitMono", "fo96kHz8bitStereo", "fo96kHz16bitMono", "fo96kHz16bitStereo"};
constexpr const char* SupportNames[TSupports::Size] = {
    "suPitchControl",  "suPlaybackRateControl",    "suVolumeControl", "suSeparateVolumes",
    "suSynchronous",   "suAccurateSamplePosition", "suDirectSound"};

// The single-bit mask values in member order.
template <int N>
struct TMaskTable {
  uint32_t Bits[N];
  constexpr TMaskTable() : Bits() {
    // Member i owns bit i, so a set type may have at most 32 members before the shift leaves the
    // 32-bit range.
    for (int i = 0; i < N; ++i) Bits[i] = uint32_t{1} << i;
  }
};

template <typename TSet>
TSet MaskToSet(uint32_t Mask) {
  static constexpr TMaskTable<TSet::Size> table;
  TSet set;
  // Walks the members rather than the mask, so bits at or above TSet::Size are dropped. A mask of
  // 0x5 gives the members with values 0 and 2.
  for (int i = 0; i < TSet::Size; ++i)
    if ((Mask & table.Bits[i]) != 0) set = TSet::FromBits(set.Bits() | table.Bits[i]);
  return set;
}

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

TFormats MaskToFormats(uint32_t Mask) { return MaskToSet<TFormats>(Mask); }
TSupports MaskToSupports(uint32_t Mask) { return MaskToSet<TSupports>(Mask); }

std::string FormatName(TFormat Format) {
  return static_cast<int>(Format) < TFormats::Size ? FormatNames[Format] : std::string();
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

TSupports TPlayerCapabilities::Supports() const { return MaskToSupports(Read().Support); }

TRecorderCapabilities::TRecorderCapabilities(TFRecorder* Recorder) : TWaveCapabilities(Recorder) {}

TWaveCapsRecord TRecorderCapabilities::Read() const {
  WAVEINCAPSW caps{};
  CheckError(waveInGetDevCapsW(FOwner->Device(), &caps, sizeof(caps)));
  return ToRecord(caps);
}

}  // namespace tonvale
