// SPDX-License-Identifier: MIT
#pragma once
// How much captured audio an input stream keeps while its owner has no buffer for it.
#include <cstddef>
#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::kit {

// The slack holds kSlackSeconds of audio or the device's own buffer, whichever is more, plus a
// cycle of the device's; but at most kMaxSlackBytes (two seconds of 8 channels of 32-bit audio at
// 384 kHz fit), so that what an open allocates is bounded whatever the format: a larger format
// gets less slack. Always whole frames, at least one.
inline constexpr uint32_t kSlackSeconds = 2;
inline constexpr size_t kMaxSlackBytes = size_t{32} << 20;

size_t InputSlackBytes(const WAVEFORMATEX& Format, uint64_t BufferFrames, uint64_t CycleFrames = 0);

}  // namespace tonvale::kit
