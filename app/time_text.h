// SPDX-License-Identifier: MIT
#pragma once
// Elapsed time as minutes:seconds.tenths ("0:00.0", "12:34.5"), from frames at a rate.
#include <cstdint>
#include <string>

namespace tonvale {

inline std::string ElapsedText(uint64_t Frames, uint32_t SamplesPerSecond) {
  const uint64_t tenths = SamplesPerSecond == 0 ? 0 : Frames * 10 / SamplesPerSecond;
  const uint64_t seconds = tenths / 10 % 60;
  return std::to_string(tenths / 600) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds) + "." +
         std::to_string(tenths % 10);
}

}  // namespace tonvale
