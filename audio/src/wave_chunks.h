// SPDX-License-Identifier: MIT
#pragma once
// The chunk walk that every reader of WAV files shares (LoadWave, the header query and the
// streaming reader, RepairWave): chunk headers one after the other, the "fmt " block, and the moves
// past a chunk with its pad byte, on a file that can seek or on a stream read front to back.
#include <cstdint>
#include <string>

#include "tonvale/audio.h"
#include "tonvale/platform/filestream.h"
#include "wave_format.h"

namespace tonvale::wave_format {

struct TChunk {
  uint8_t Id[4] = {};
  uint32_t Size = 0;
  bool Is(const char (&Id4)[5]) const { return IsId(Id, Id4); }
};

// The fields of a "fmt " chunk; those of the extension only where it was read.
struct TFormatBlock {
  uint32_t ChunkSize = 0;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSecond = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  bool ExtensionRead = false;  // an extensible block of 40 bytes or more
  uint16_t ValidBits = 0;
  uint32_t ChannelMask = 0;
  uint16_t SubFormat = 0;      // the sub-format's tag (1 PCM, 3 float); 0 when it is no such GUID
};

constexpr uint16_t TagPcm = 1;
constexpr uint16_t TagExtensible = 0xFFFE;

// Why a format block is no PCM the streaming reader and the repair read, in a few words; empty
// when it is: tag 1, or the extensible header with a PCM sub-format and valid bits equal to the
// sample size.
std::string FormatProblem(const TFormatBlock& Format);

// The bytes of one frame as the readers count them: channels times bits per sample, in bytes.
inline uint32_t FrameSize(const TFormatBlock& Format) {
  return (uint32_t{Format.Channels} * Format.BitsPerSample) / 8;
}

class TChunkWalk {
 public:
  // Walks Stream from where it stands (after "WAVE").
  explicit TChunkWalk(TFileStream& Stream);
  bool Seekable() const { return FSeekable; }
  TFileStream& Stream() { return FStream; }
  // Reads the next chunk's header; false when fewer than 8 bytes are left (a file's length is
  // asked again on every call; a stream has ended).
  bool Next(TChunk& Chunk);
  // Reads the block of the "fmt " chunk Chunk (its size at least 16), with the extension when
  // Extension is asked and the block is an extensible one of 40 bytes or more, then moves past the
  // rest of the chunk. Raises the read error when the block is cut off.
  TFormatBlock ReadFormat(const TChunk& Chunk, bool Extension);
  // Moves past the rest of Chunk, of which Done bytes were read, and its pad byte. On a file the
  // move may go past the end (the walk then ends); a stream is read to the chunk's end or its own.
  void Skip(const TChunk& Chunk, uint64_t Done = 0);
  // The chunk headers read so far.
  uint64_t Chunks() const { return FChunks; }

 private:
  TFileStream& FStream;
  bool FSeekable;
  bool FPadPending = false;  // a stream: an odd chunk ended, and a 0 after it is its pad
  uint64_t FChunks = 0;
};

// The streaming reader and the repair look this many chunks far for the "fmt " and "data" chunks;
// a file with more before them is taken for one whose bytes only look like chunks (a walk over
// gigabytes of 8-byte chunks would take minutes).
constexpr uint64_t MaxChunksToTheData = 1 << 16;

// What LoadWave's walk found.
struct TLayout {
  bool FormatSeen = false;
  bool DataSeen = false;
  uint32_t SamplesPerSecond = 0;  // of the first "fmt " chunk
  uint16_t BitsPerSample = 0;
  uint16_t Channels = 0;
  uint16_t BlockAlign = 0;
  int64_t DataOffset = 0;  // of the first "data" chunk's bytes
  uint32_t DataSize = 0;
};

// Walks the chunks of Stream from its start as LoadWave reads a file, without reading the data,
// and raises what LoadWave raises for the file's structure (the check that both chunks were found
// included).
TLayout Scan(TFileStream& Stream);

// What RepairWave would do to the file in Stream (from its start), without writing: the result
// to report and the sizes to write. Raises what RepairWave raises for a file it refuses.
struct TRepairPlan {
  TWaveRepair Result;
  int64_t Length = 0;      // the file's length afterwards
  int64_t DataOffset = 0;  // of the data chunk's bytes
  uint32_t RiffSize = 0;
  uint32_t DataSize = 0;
};
TRepairPlan PlanRepair(TFileStream& Stream);

}  // namespace tonvale::wave_format
