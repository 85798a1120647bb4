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

// Why a format block is no PCM the repair reads, or with FloatToo no PCM or float the streaming
// reader reads, in a few words; empty when it is: tag 1, or the extensible header with a PCM
// sub-format and valid bits equal to the sample size; with FloatToo also 32-bit float, tag 3 or
// extensible.
std::string FormatProblem(const TFormatBlock& Format, bool FloatToo = false);
// A block that FormatProblem(Format, true) passes holds float samples.
inline bool IsFloat(const TFormatBlock& Format) {
  return Format.FormatTag == TagFloat || (Format.FormatTag == TagExtensible && Format.SubFormat == TagFloat);
}

// The bytes of one frame as the readers count them: channels times bits per sample, in bytes.
inline uint32_t FrameSize(const TFormatBlock& Format) {
  return (uint32_t{Format.Channels} * Format.BitsPerSample) / 8;
}

// The walk's one rule for every reader, LoadWave's included: chunk headers are looked for in the
// first MaxWalkEnd bytes, the most a RIFF chunk can hold (its 32-bit size and its own 8-byte
// header), however many chunks that makes, and nowhere further. LoadWave reads no longer file, so
// the bound refuses nothing it reads. A file's headers are read from a buffer of its bytes, so
// the largest walk, 2^29 chunks of 8 bytes, takes seconds and no memory besides the walk's own
// (with a system call or three per header it took many minutes). A stream, whose headers come
// one read apiece, also stops at MaxStreamChunks headers.
constexpr int64_t MaxWalkEnd = 8 + int64_t{0xFFFFFFFF};
constexpr uint64_t MaxStreamChunks = 1 << 16;

class TChunkWalk {
 public:
  // Walks Stream from where it stands (after "WAVE"). A file's stream is not moved: the walk keeps
  // its own place (Position), and a caller that reads on seeks there itself.
  explicit TChunkWalk(TFileStream& Stream);
  bool Seekable() const { return FSeekable; }
  // Where the walk stands: after the last header read, or past the chunk skipped.
  int64_t Position() const { return FPosition; }
  // Reads the next chunk's header; false when fewer than 8 bytes are left (a file's length is
  // asked again whenever the buffer does not hold the header; a stream has ended) or at a limit
  // (then AtLimit).
  bool Next(TChunk& Chunk);
  // The walk stopped at MaxWalkEnd or at MaxStreamChunks with more to read.
  bool AtLimit() const { return FAtLimit; }
  // Reads the block of the "fmt " chunk Chunk (its size at least 16), with the extension when
  // Extension is asked and the block is an extensible one of 40 bytes or more, then moves past the
  // rest of the chunk. Raises the read error when the block is cut off.
  TFormatBlock ReadFormat(const TChunk& Chunk, bool Extension);
  // Moves past the rest of Chunk, of which Done bytes were read, and its pad byte. On a file the
  // move may go past the end (the walk then ends); a stream is read to the chunk's end or its own
  // (or MaxWalkEnd).
  void Skip(const TChunk& Chunk, uint64_t Done = 0);

 private:
  // Makes the buffer hold the Count bytes at At; false when the file does not hold them.
  bool Fetch(int64_t At, size_t Count);
  const uint8_t* Buffered(int64_t At) const { return FBuffer + (At - FBufferAt); }
  TFileStream& FStream;
  bool FSeekable;
  int64_t FPosition;
  bool FPadPending = false;  // a stream: an odd chunk ended, and a 0 after it is its pad
  bool FAtLimit = false;
  uint64_t FChunks = 0;  // the headers read so far
  // A file's bytes from FBufferAt, FBufferLength of them. Part of the walk itself, not allocated:
  // a read claims no memory that the file's own sizes do not back.
  uint8_t FBuffer[8192];
  int64_t FBufferAt = 0;
  size_t FBufferLength = 0;
};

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
