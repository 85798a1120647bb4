// SPDX-License-Identifier: MIT
#include <cmath>

#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"
#include "wave_family.h"

namespace tonvale {
namespace {

const TWaveFamily OutputFamily{
    .ClosedMessage = "Can't perform this operation on a closed player",
    .OpenedMessage = "Can't perform this operation on an opened player",
    .ErrorText = waveOutGetErrorTextW,
    .NumDevs = waveOutGetNumDevs,
    .DeviceName = DeviceNameOf<WAVEOUTCAPSW, waveOutGetDevCapsW>,
    .FullName = waveOutGetDeviceName,
    .Open = waveOutOpen,
    .Close = waveOutClose,
    .Prepare = waveOutPrepareHeader,
    .Unprepare = waveOutUnprepareHeader,
    .Submit = waveOutWrite,
    .Reset = waveOutReset,
    .GetPosition = waveOutGetPosition,
    .GetPosition64 = waveOutGetPosition64,
    .GetLatency = waveOutGetLatency,
    .NativeError = waveOutGetNativeError,
    .XrunStats = waveOutGetXrunStats,
    .ReportsRecorded = false,
};

// V x 65536 rounded half to even, kept to its low 32 bits.
uint32_t ToFixed16(double Value) {
  const double product = std::nearbyint(Value * 65536.0);
  // Infinity and NaN have no low 32 bits to keep.
  if (!std::isfinite(product)) return 0;
  double low = std::fmod(product, 4294967296.0);
  // fmod keeps the sign of its argument, so a negative remainder is moved up into the unsigned
  // range: -1.0 gives -65536 and then 0xFFFF0000.
  if (low < 0) low += 4294967296.0;
  return static_cast<uint32_t>(low);
}

}  // namespace

TFPlayer::TFPlayer(TComponent* AOwner) : TFWaveComponent(AOwner, OutputFamily) {
  FCapabilities = new TPlayerCapabilities(this);
  FDataFormat = new TDataFormat;
}

TFPlayer::~TFPlayer() {
  // Must come first: closing hands buffers back through the owner's handler, which may still use
  // the player and its capabilities. The base destructor frees FDataFormat.
  CloseContained();
  delete FCapabilities;
  FCapabilities = nullptr;
}

void TFPlayer::AfterOpen() { SetVolume(StoredVolume()); }

uint32_t TFPlayer::StoredVolume() const {
  // A side left at -1 becomes 0xFFFF, full volume, so two unset sides give 0xFFFFFFFF. The mask
  // keeps a left value of -1 from overwriting the right half.
  return (static_cast<uint32_t>(FVolumeRight) << 16) | (static_cast<uint32_t>(FVolumeLeft) & 0xFFFFu);
}

void TFPlayer::Play() {
  CheckOpened();
  // Asks the owner for buffers until both ring slots are taken or the handler supplies none.
  QueueBuffers();
}

void TFPlayer::Stop() { ReturnAll(); }

void TFPlayer::Pause() {
  CheckOpened();
  Check(waveOutPause(FHandle));
}

void TFPlayer::Resume() {
  CheckOpened();
  Check(waveOutRestart(FHandle));
}

void TFPlayer::BreakLoop() {
  CheckOpened();
  Check(waveOutBreakLoop(FHandle));
}

uint32_t TFPlayer::Volume() {
  if (!Active() || Designing()) return StoredVolume();
  uint32_t volume = 0;
  Check(waveOutGetVolume(FHandle, &volume));
  return volume;
}

void TFPlayer::SetVolume(uint32_t Value) {
  // Reaches only an open device and leaves the stored sides alone, so the next open applies those
  // again.
  if (Active() && !Designing()) Check(waveOutSetVolume(FHandle, Value));
}

int32_t TFPlayer::VolumeLeft() {
  if (!Active() || Designing()) return FVolumeLeft;
  return static_cast<int32_t>(Volume() & 0xFFFFu);
}

int32_t TFPlayer::VolumeRight() {
  if (!Active() || Designing()) return FVolumeRight;
  return static_cast<int32_t>(Volume() >> 16);
}

void TFPlayer::SetVolumeLeft(int32_t Value) {
  if (Value == FVolumeLeft) return;
  FVolumeLeft = Value;
  // The device takes both sides in one word, so the other side is read back from it and sent
  // along: with the right at 0x4000, a left of 0x8000 sends 0x40008000. Setting -1 only changes
  // the stored value. On a closed player the word goes nowhere, and AfterOpen sends the stored
  // sides later.
  if (Value != -1) SetVolume(static_cast<uint32_t>(Value) | (static_cast<uint32_t>(VolumeRight()) << 16));
}

void TFPlayer::SetVolumeRight(int32_t Value) {
  if (Value == FVolumeRight) return;
  FVolumeRight = Value;
  if (Value != -1) SetVolume(static_cast<uint32_t>(VolumeLeft()) | (static_cast<uint32_t>(Value) << 16));
}

uint32_t TFPlayer::ReadMultiplier(MMRESULT (*Get)(HWAVEOUT, uint32_t*)) {
  CheckOpened();
  uint32_t value = 0;
  Check(Get(FHandle, &value));
  return value;
}

void TFPlayer::WriteMultiplier(MMRESULT (*Set)(HWAVEOUT, uint32_t), uint32_t Value) {
  CheckOpened();
  Check(Set(FHandle, Value));
}

uint32_t TFPlayer::PitchValue() { return ReadMultiplier(waveOutGetPitch); }
void TFPlayer::SetPitchValue(uint32_t Value) { WriteMultiplier(waveOutSetPitch, Value); }
// The device value is 16.16 fixed point: 0x18000 reads as 1.5.
double TFPlayer::Pitch() { return PitchValue() / 65536.0; }
void TFPlayer::SetPitch(double Value) { SetPitchValue(ToFixed16(Value)); }

uint32_t TFPlayer::PlaybackRateValue() { return ReadMultiplier(waveOutGetPlaybackRate); }
void TFPlayer::SetPlaybackRateValue(uint32_t Value) { WriteMultiplier(waveOutSetPlaybackRate, Value); }
double TFPlayer::PlaybackRate() { return PlaybackRateValue() / 65536.0; }
void TFPlayer::SetPlaybackRate(double Value) { SetPlaybackRateValue(ToFixed16(Value)); }

void TFPlayer::WriteProperties(TPropertyList& List, const std::string& Prefix) const {
  TFWaveComponent::WriteProperties(List, Prefix);
  if (FVolumeLeft != -1) List.emplace_back(Prefix + "VolumeLeft", IntToStored(FVolumeLeft));
  if (FVolumeRight != -1) List.emplace_back(Prefix + "VolumeRight", IntToStored(FVolumeRight));
}

bool TFPlayer::ReadProperty(const std::string& Name, const std::string& Value) {
  if (Name == "VolumeLeft") {
    // -1 stands for an unset side; the rest of the range fits the 16 bits each side has in the
    // volume word.
    SetVolumeLeft(static_cast<int32_t>(StoredToInt(Name, Value, -1, 65535)));
  } else if (Name == "VolumeRight") {
    SetVolumeRight(static_cast<int32_t>(StoredToInt(Name, Value, -1, 65535)));
  } else {
    return TFWaveComponent::ReadProperty(Name, Value);
  }
  return true;
}

}  // namespace tonvale
