// SPDX-License-Identifier: MIT
#pragma once
// A recording's sample format as the sound-file layer and its callers pass it around.
#include <algorithm>
#include <cstdint>
#include <string>

namespace tonvale::soundfile {

// "48000 Hz, 16-bit, stereo"; Float: "48000 Hz, 32-bit float, stereo".
std::string FormatText(uint32_t Rate, uint16_t Bits, uint16_t Channels, bool Float = false);

struct TPcmFormat {
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  bool Float = false;  // 32-bit float samples (Bits 32)
  // Bytes of one sample of every channel.
  uint32_t Align() const { return std::max(1u, uint32_t{Channels} * (Bits / 8u)); }
  // A block of whole samples, about 64 KiB: a pipe fills it in about the time it plays.
  uint32_t BlockSize() const { return Block(65536); }
  // A recording's block: as BlockSize, but at most a quarter of a second of sound, since a block
  // reaches the file only once it is full and a killed recording loses what is not there (with
  // what the device holds and what an encoder gathers into a frame: 4096 samples for FLAC).
  uint32_t RecordBlockSize() const { return Block(std::min<uint32_t>(65536, Rate / 4 * Align())); }
  // A block of whole samples, about 1 MiB: from a regular file it costs no more to fill than a
  // small one, and each block crosses the threads once.
  uint32_t FileBlockSize() const { return Block(1 << 20); }
  std::string Text() const { return FormatText(Rate, Bits, Channels, Float); }

 private:
  uint32_t Block(uint32_t About) const { return std::max(Align(), About / Align() * Align()); }
};

}  // namespace tonvale::soundfile
