// SPDX-License-Identifier: MIT
#include "tonvale/audio.h"

namespace tonvale {
namespace {
// Holds a PCM wave format and keeps its derived fields in step with the three values that can be
// set. The constructor and the setters end in Update, which recomputes block size and byte rate,
// so code that writes FWaveFormat directly must call it too. Storing skips values equal to the
// defaults below, so changing a default also changes what already stored data without that
// property means.
constexpr uint16_t DefaultChannels = 2;
constexpr uint32_t DefaultSamplesPerSecond = 8000;
constexpr uint16_t DefaultBitsPerSample = 16;
}  // namespace

TDataFormat::TDataFormat() {
  FWaveFormat.wFormatTag = WAVE_FORMAT_PCM;
  FWaveFormat.cbSize = 0;
  FWaveFormat.nChannels = DefaultChannels;
  FWaveFormat.nSamplesPerSec = DefaultSamplesPerSecond;
  FWaveFormat.wBitsPerSample = DefaultBitsPerSample;
  Update();
}

void TDataFormat::SetChannels(uint16_t Value) {
  if (Value == FWaveFormat.nChannels) return;
  FWaveFormat.nChannels = Value;
  Update();
}

void TDataFormat::SetSamplesPerSecond(uint32_t Value) {
  if (Value == FWaveFormat.nSamplesPerSec) return;
  FWaveFormat.nSamplesPerSec = Value;
  Update();
}

void TDataFormat::SetBitsPerSample(uint16_t Value) {
  if (Value == FWaveFormat.wBitsPerSample) return;
  FWaveFormat.wBitsPerSample = Value;
  Update();
}

void TDataFormat::SetSampleType(TSampleType Value) {
  if (Value == FSampleType) return;
  FSampleType = Value;
  FWaveFormat.wFormatTag = Value == stFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
}

std::string SampleTypeName(TSampleType Type) { return Type == stFloat ? "stFloat" : "stInteger"; }

void TDataFormat::Update() {
  // Whole bytes only: the division drops a remainder, so 12 bits count as 1 byte and fewer than 8
  // as 0. The defaults give 2 bytes per sample, a block of 2 x 2 = 4 and 8000 x 4 = 32000 bytes
  // per second.
  const uint32_t bytesPerSample = FWaveFormat.wBitsPerSample / 8u;
  FWaveFormat.nBlockAlign = static_cast<uint16_t>(FWaveFormat.nChannels * bytesPerSample);
  FWaveFormat.nAvgBytesPerSec = static_cast<uint32_t>(uint64_t{FWaveFormat.nSamplesPerSec} * FWaveFormat.nBlockAlign);
}

void TDataFormat::WriteProperties(TPropertyList& List, const std::string& Prefix) const {
  if (Channels() != DefaultChannels) List.emplace_back(Prefix + "Channels", IntToStored(Channels()));
  if (SamplesPerSecond() != DefaultSamplesPerSecond)
    List.emplace_back(Prefix + "SamplesPerSecond", IntToStored(SamplesPerSecond()));
  if (BitsPerSample() != DefaultBitsPerSample)
    List.emplace_back(Prefix + "BitsPerSample", IntToStored(BitsPerSample()));
  if (SampleType() != stInteger) List.emplace_back(Prefix + "SampleType", SampleTypeName(SampleType()));
}

bool TDataFormat::ReadProperty(const std::string& Name, const std::string& Value) {
  if (Name == "Channels") {
    SetChannels(static_cast<uint16_t>(StoredToInt(Name, Value, 0, UINT16_MAX)));
  } else if (Name == "SamplesPerSecond") {
    SetSamplesPerSecond(static_cast<uint32_t>(StoredToInt(Name, Value, 0, UINT32_MAX)));
  } else if (Name == "BitsPerSample") {
    SetBitsPerSample(static_cast<uint16_t>(StoredToInt(Name, Value, 0, UINT16_MAX)));
  } else if (Name == "SampleType") {
    if (Value != SampleTypeName(stInteger) && Value != SampleTypeName(stFloat))
      throw EReadError("Invalid property value \"" + Value + "\" for " + Name);
    SetSampleType(Value == SampleTypeName(stFloat) ? stFloat : stInteger);
  } else {
    return false;
  }
  return true;
}

}  // namespace tonvale
