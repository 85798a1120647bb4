// SPDX-License-Identifier: MIT
#pragma once
// The capability probe: which of the 20 standard formats a PCM takes, how many channels, and
// its ranges of rates, sample formats and channels, by testing hardware parameters without
// configuring the device.
#include <cstdint>
#include <string>

#include "alsa/alsa_device_list.h"
#include "tonvale/wave_driver.h"

namespace tonvale::alsa {

// Mixing and conversion plugins report thousands of channels; the record gets at most this.
constexpr uint16_t kMaxReportedChannels = 8;

struct TAlsaProbeResult {
  bool Ok = false;  // false: the device could not be opened (busy, gone); nothing is known
  uint32_t Formats = 0;
  uint16_t Channels = 0;
  std::string Native;
  TWaveNativeRanges Ranges;  // what the PCM takes (MaxRate 0: not probed)
};

// Opens Pcm with SND_PCM_NONBLOCK, so a busy device answers at once.
TAlsaProbeResult ProbeAlsaPcm(const std::string& Pcm, TWaveDirection Direction);

// A PCM that converts rate, sample format and channel count (a card's plughw, the pipewire and
// pulse servers) takes every standard format in mono and stereo by construction: its answer is
// known without opening it, so reading the device's record never touches a busy or slow device.
// Returns false for a PCM that must be probed.
bool CapsWithoutOpening(const TAlsaDeviceEntry& Entry, TAlsaProbeResult& Result);

// The channel count for the record: Max clamped to 1..kMaxReportedChannels (0 stays 0).
uint16_t ClampChannels(unsigned Max);

}  // namespace tonvale::alsa
