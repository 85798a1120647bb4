// SPDX-License-Identifier: MIT
#pragma once
// A stream's position as an MMTIME record, and as the 64-bit record beside it.
#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::kit {

// Which formats a driver answers in. Plain: TIME_BYTES, TIME_SAMPLES and TIME_MS, any other
// wType in bytes. Derived adds TIME_SMPTE (30 frames a second), TIME_MIDI (sixteenth notes) and
// TIME_TICKS (96 a quarter note), both at 120 beats a minute. Forced, when not 0, is the format
// answered whatever was asked.
struct TTimeFormats {
  bool Derived = false;
  uint32_t Forced = 0;
};

// Fills Time with the position Bytes (which may end inside a frame) in the wType asked, or in
// another that wType then names. Values wrap at 32 bits like the record's fields. Any thread.
void FillPosition(MMTIME& Time, uint64_t Bytes, const WAVEFORMATEX& Format, TTimeFormats Formats = {});
// The same position counted in 64 bits (GetPosition64): whole frames and bytes, no wrap. Any
// thread.
TWavePosition Position64(uint64_t Bytes, const WAVEFORMATEX& Format);

}  // namespace tonvale::kit
