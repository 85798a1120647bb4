// SPDX-License-Identifier: MIT
#pragma once
// The PCM WAV layout shared by the readers, the writer and the repair: little-endian fields and
// the 44-byte header (the chunk walk is in wave_chunks.h).
#include <cstdint>
#include <cstring>

namespace tonvale::wave_format {

constexpr uint16_t TagPcm = 1;
constexpr uint16_t TagFloat = 3;
constexpr uint16_t TagExtensible = 0xFFFE;

constexpr size_t HeaderSize = 44;
constexpr int64_t RiffSizeOffset = 4;
constexpr int64_t DataSizeOffset = 40;

inline void Put16(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void Put32(uint8_t* P, uint32_t V) {
  Put16(P, V);
  Put16(P + 2, V >> 16);
}
inline uint16_t Get16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
inline uint32_t Get32(const uint8_t* P) { return Get16(P) | (static_cast<uint32_t>(Get16(P + 2)) << 16); }
inline bool IsId(const uint8_t* P, const char (&Id)[5]) { return std::memcmp(P, Id, 4) == 0; }

// The header of a file holding DataSize bytes of data.
void MakeHeader(uint8_t (&H)[HeaderSize], uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                uint32_t DataSize);

// The header of a file of 32-bit float samples, data still empty, as the WAV rules want it: tag 3
// with an empty extension and a "fact" chunk that counts the frames. Tag 3 for any number of
// channels, as sox and other tools write it: sox warns of an extensible float header. Returns its
// size.
constexpr size_t FloatHeaderSize = 58;
constexpr int64_t FactCountOffset = 46;
size_t MakeFloatHeader(uint8_t (&H)[FloatHeaderSize], uint32_t SamplesPerSecond, uint16_t Channels);

}  // namespace tonvale::wave_format
