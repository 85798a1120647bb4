// SPDX-License-Identifier: MIT
#include "kit/slack.h"

#include <algorithm>

namespace tonvale::kit {

size_t InputSlackBytes(const WAVEFORMATEX& Format, uint64_t BufferFrames, uint64_t CycleFrames) {
  const uint64_t align = Format.nBlockAlign;
  const uint64_t wanted = std::max<uint64_t>(uint64_t{Format.nSamplesPerSec} * kSlackSeconds, BufferFrames) + CycleFrames;
  const uint64_t frames = std::clamp<uint64_t>(wanted, 1, std::max<uint64_t>(kMaxSlackBytes / align, 1));
  return static_cast<size_t>(frames * align);
}

}  // namespace tonvale::kit
