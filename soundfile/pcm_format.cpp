// SPDX-License-Identifier: MIT
#include "pcm_format.h"

namespace tonvale::soundfile {

std::string FormatText(uint32_t Rate, uint16_t Bits, uint16_t Channels, bool Float) {
  std::string ch = Channels == 1 ? "mono" : Channels == 2 ? "stereo" : std::to_string(Channels) + " channels";
  return std::to_string(Rate) + " Hz, " + std::to_string(Bits) + (Float ? "-bit float, " : "-bit, ") + ch;
}

}  // namespace tonvale::soundfile
