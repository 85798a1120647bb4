#pragma once
// The capability probe: which of the 20 standard formats a PCM takes and how many channels,
// by testing hardware parameters without configuring the device.
#include <cstdint>
#include <string>

#include "tonvale/wave_driver.h"

namespace tonvale::alsa {

// Mixing and conversion plugins report thousands of channels; the record gets at most this.
constexpr uint16_t kMaxReportedChannels = 8;

struct TAlsaProbeResult {
  bool Ok = false;  // false: the device could not be opened (busy, gone); nothing is known
  uint32_t Formats = 0;
  uint16_t Channels = 0;
  std::string Native;
};

// Opens Pcm with SND_PCM_NONBLOCK, so a busy device answers at once.
TAlsaProbeResult ProbeAlsaPcm(const std::string& Pcm, TWaveDirection Direction);

// The channel count for the record: Max clamped to 1..kMaxReportedChannels (0 stays 0).
uint16_t ClampChannels(unsigned Max);

}  // namespace tonvale::alsa
