// SPDX-License-Identifier: MIT
// The shared chunk walk of the WAV readers.
#include "wave_chunks.h"

#include <algorithm>

namespace tonvale::wave_format {

namespace {

// The GUID of an extensible sub-format after its first two bytes, which hold the format tag.
constexpr uint8_t SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The names of the tags that turn up most in place of PCM.
std::string TagName(uint16_t Tag) {
  switch (Tag) {
    case 2: return " (ADPCM)";
    case 3: return " (float)";
    case 6: return " (A-law)";
    case 7: return " (mu-law)";
    case 0x11: return " (IMA ADPCM)";
    case 0x55: return " (MPEG layer 3)";
    default: return "";
  }
}

std::string FloatBitsProblem(uint16_t Bits) {
  return Bits == 32 ? "" : "float samples of " + std::to_string(Bits) + " bits are not read (only 32)";
}

}  // namespace

std::string FormatProblem(const TFormatBlock& Format, bool FloatToo) {
  if (Format.FormatTag == TagPcm) return "";
  if (Format.FormatTag == TagFloat && FloatToo) return FloatBitsProblem(Format.BitsPerSample);
  if (Format.FormatTag != TagExtensible)
    return "format tag " + std::to_string(Format.FormatTag) + TagName(Format.FormatTag) + " is not PCM";
  if (!Format.ExtensionRead)
    return "extensible fmt chunk of " + std::to_string(Format.ChunkSize) + " bytes is shorter than 40";
  const bool isFloat = FloatToo && Format.SubFormat == TagFloat;
  if (Format.SubFormat != TagPcm && !isFloat)
    return Format.SubFormat == TagFloat ? "extensible sub-format is float, not PCM" : "extensible sub-format is not PCM";
  if (Format.ValidBits != Format.BitsPerSample)
    return "valid bits " + std::to_string(Format.ValidBits) + " differ from the sample size " +
           std::to_string(Format.BitsPerSample);
  return isFloat ? FloatBitsProblem(Format.BitsPerSample) : "";
}

TChunkWalk::TChunkWalk(TFileStream& Stream)
    : FStream(Stream), FSeekable(Stream.CanSeek()), FPosition(Stream.Position()) {}

bool TChunkWalk::Fetch(int64_t At, size_t Count) {
  const int64_t end = At + static_cast<int64_t>(Count);
  if (FBufferLength > 0 && At >= FBufferAt && end <= FBufferAt + static_cast<int64_t>(FBufferLength)) return true;
  const int64_t length = FStream.Size();
  if (end > length) return false;
  FBufferLength = static_cast<size_t>(std::min<int64_t>(sizeof FBuffer, length - At));
  FBufferAt = At;
  try {
    FStream.ReadAt(At, FBuffer, FBufferLength);
  } catch (...) {
    FBufferLength = 0;
    throw;
  }
  return true;
}

bool TChunkWalk::Next(TChunk& Chunk) {
  uint8_t header[8];
  if (FSeekable) {
    if (!Fetch(FPosition, 8)) return false;
    if (FPosition + 8 > MaxWalkEnd) {
      FAtLimit = true;
      return false;
    }
    std::copy(Buffered(FPosition), Buffered(FPosition) + 8, header);
    FPosition += 8;
  } else {
    if (FPosition + 8 > MaxWalkEnd || FChunks == MaxStreamChunks) {
      FAtLimit = true;
      return false;
    }
    if (FStream.Read(header, 8) != 8) return false;
    FPosition += 8;
    if (FPadPending && header[0] == 0) {
      std::copy(header + 1, header + 8, header);
      if (FStream.Read(header + 7, 1) != 1) return false;
      ++FPosition;
    }
    FPadPending = false;
  }
  std::copy(header, header + 4, Chunk.Id);
  Chunk.Size = Get32(header + 4);
  ++FChunks;
  return true;
}

TFormatBlock TChunkWalk::ReadFormat(const TChunk& Chunk, bool Extension) {
  const bool extension = Extension && Chunk.Size >= 40;
  uint8_t block[40];
  if (FSeekable) {
    if (!Fetch(FPosition, 16)) throw EReadStreamError();
    std::copy(Buffered(FPosition), Buffered(FPosition) + 16, block);
  } else {
    FStream.ReadBuffer(block, 16);
  }
  FPosition += 16;
  TFormatBlock format;
  format.ChunkSize = Chunk.Size;
  format.FormatTag = Get16(block + 0);
  format.Channels = Get16(block + 2);
  format.SamplesPerSecond = Get32(block + 4);
  format.BlockAlign = Get16(block + 12);
  format.BitsPerSample = Get16(block + 14);
  uint64_t done = 16;
  if (extension && format.FormatTag == TagExtensible) {
    if (FSeekable) {
      if (!Fetch(FPosition, 24)) throw EReadStreamError();
      std::copy(Buffered(FPosition), Buffered(FPosition) + 24, block + 16);
    } else {
      FStream.ReadBuffer(block + 16, 24);
    }
    FPosition += 24;
    done = 40;
    format.ExtensionRead = true;
    format.ValidBits = Get16(block + 18);
    format.ChannelMask = Get32(block + 20);
    if (std::equal(SubFormatTail, SubFormatTail + 14, block + 26)) format.SubFormat = Get16(block + 24);
  }
  Skip(Chunk, done);
  return format;
}

void TChunkWalk::Skip(const TChunk& Chunk, uint64_t Done) {
  const uint64_t rest = Chunk.Size - std::min<uint64_t>(Done, Chunk.Size);
  if (FSeekable) {
    FPosition += static_cast<int64_t>(rest);
    // After an odd-sized chunk: skips the 0 pad byte RIFF puts there, or stays where a writer that
    // leaves the pad out put the next chunk (a chunk id never starts with 0).
    if ((Chunk.Size & 1) != 0 && Fetch(FPosition, 1) && *Buffered(FPosition) == 0) ++FPosition;
    return;
  }
  // Read no further than a header could lie: a chunk that goes on past there ends the walk.
  uint8_t scrap[4096];
  uint64_t left = std::min<uint64_t>(rest, static_cast<uint64_t>(std::max<int64_t>(MaxWalkEnd - FPosition, 0)));
  while (left > 0) {
    const size_t got = FStream.Read(scrap, static_cast<size_t>(std::min<uint64_t>(left, sizeof scrap)));
    if (got == 0) return;  // the stream ended inside the chunk: the walk ends at Next
    left -= got;
    FPosition += static_cast<int64_t>(got);
  }
  FPadPending = (Chunk.Size & 1) != 0;
}

}  // namespace tonvale::wave_format
