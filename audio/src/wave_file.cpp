// SPDX-License-Identifier: MIT
// PCM WAV files: an exact writer and a strict reader of RIFF/WAVE files with a 16-byte
// "fmt " chunk and a "data" chunk. The sample data moves in one write from the caller's array and
// in one read into it; nothing is copied on the way.
#include "tonvale/audio.h"
#include "tonvale/platform/filestream.h"
#include "wave_chunks.h"
#include "wave_format.h"

namespace tonvale {

namespace wave_format {

namespace {

// "RIFF" with RiffSize, "WAVE", and the header of a "fmt " chunk of FormatSize bytes with the
// 16 bytes of the block that every format has.
void PutRiffAndFormat(uint8_t* H, uint32_t RiffSize, uint32_t FormatSize, uint16_t Tag, uint16_t Channels,
                      uint32_t SamplesPerSecond, uint32_t AvgBytesPerSec, uint32_t BlockAlign, uint16_t BitsPerSample) {
  std::memcpy(H + 0, "RIFF", 4);
  Put32(H + RiffSizeOffset, RiffSize);
  std::memcpy(H + 8, "WAVE", 4);
  std::memcpy(H + 12, "fmt ", 4);
  Put32(H + 16, FormatSize);
  Put16(H + 20, Tag);
  Put16(H + 22, Channels);
  Put32(H + 24, SamplesPerSecond);
  Put32(H + 28, AvgBytesPerSec);
  Put16(H + 32, BlockAlign);  // low 16 bits
  Put16(H + 34, BitsPerSample);
}

}  // namespace

void MakeHeader(uint8_t (&H)[HeaderSize], uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                uint32_t DataSize) {
  // Products taken as unsigned 32-bit numbers, modulo 2^32, then divided by 8.
  const uint32_t avgBytesPerSec = (uint32_t{Channels} * SamplesPerSecond * uint32_t{BitsPerSample}) >> 3;
  const uint32_t blockAlign = (uint32_t{Channels} * uint32_t{BitsPerSample}) >> 3;
  PutRiffAndFormat(H, DataSize + 36, 16, TagPcm, Channels, SamplesPerSecond, avgBytesPerSec, blockAlign, BitsPerSample);
  std::memcpy(H + 36, "data", 4);
  Put32(H + DataSizeOffset, DataSize);
}

size_t MakeFloatHeader(uint8_t (&H)[FloatHeaderSize], uint32_t SamplesPerSecond, uint16_t Channels) {
  const uint32_t blockAlign = uint32_t{Channels} * 4;
  PutRiffAndFormat(H, FloatHeaderSize - 8, 18, TagFloat, Channels, SamplesPerSecond, SamplesPerSecond * blockAlign,
                   blockAlign, 32);
  Put16(H + 36, 0);  // no extension
  std::memcpy(H + 38, "fact", 4);
  Put32(H + 42, 4);
  Put32(H + FactCountOffset, 0);
  std::memcpy(H + 50, "data", 4);
  Put32(H + FloatHeaderSize - 4, 0);
  return FloatHeaderSize;
}

TLayout Scan(TFileStream& Stream) {
  TLayout layout;
  uint8_t header[8];
  Stream.ReadBuffer(header, 8);
  CheckWave(IsId(header, "RIFF"));
  CheckWave(int64_t{Get32(header + 4)} == Stream.Size() - 8);
  Stream.ReadBuffer(header, 4);
  CheckWave(IsId(header, "WAVE"));

  TChunkWalk walk(Stream);
  for (TChunk chunk; walk.Next(chunk);) {
    if (!layout.FormatSeen && chunk.Is("fmt ")) {
      CheckWave(chunk.Size >= 16);
      const TFormatBlock format = walk.ReadFormat(chunk, false);
      CheckWave(format.FormatTag == TagPcm);
      layout.Channels = format.Channels;
      layout.SamplesPerSecond = format.SamplesPerSecond;
      layout.BlockAlign = format.BlockAlign;
      layout.BitsPerSample = format.BitsPerSample;
      layout.FormatSeen = true;
    } else if (!layout.DataSeen && chunk.Is("data")) {
      // Mended: a size beyond what is left of the file would fail the read anyway; it fails here,
      // with the same error, before anyone sizes an array for gigabytes it can never fill.
      if (int64_t{chunk.Size} > Stream.Size() - walk.Position()) throw EReadStreamError();
      layout.DataOffset = walk.Position();
      layout.DataSize = chunk.Size;
      layout.DataSeen = true;
      walk.Skip(chunk);
    } else {
      walk.Skip(chunk);
    }
  }
  CheckWave(layout.FormatSeen && layout.DataSeen);
  return layout;
}

}  // namespace wave_format

namespace {
// From this data size on, fresh storage is prepared for the read (PrepareLargeBuffer).
constexpr uint32_t LargeData = 8u << 20;
}  // namespace

void CheckWave(bool Condition) {
  if (!Condition) RaiseAudioError(0, "Unrecognized PCM wav file");
}

void SaveWave(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              const std::vector<uint8_t>& Data) {
  // Beyond this the RIFF size field would wrap and the file could never be read back; refused
  // before the file is touched.
  if (Data.size() > MaxWaveDataSize) RaiseAudioError(0, "Data too large for a PCM wav file");
  // The new file takes the old one's place only once every byte is on the disk: a failed save
  // leaves the old file as it was and no partial file behind.
  TFileReplacement file(FileName);
  // Every size is known before the first byte, so the file is written front to back in one pass:
  // a pipe or a device takes it as well as a file.
  uint8_t header[wave_format::HeaderSize];
  wave_format::MakeHeader(header, SamplesPerSecond, BitsPerSample, Channels, static_cast<uint32_t>(Data.size()));
  file.Stream().WriteBuffer(header, sizeof header);
  if (!Data.empty()) file.Stream().WriteBuffer(Data.data(), Data.size());
  file.Commit();
}

void LoadWave(const std::string& FileName, uint32_t& SamplesPerSecond, uint16_t& BitsPerSample, uint16_t& Channels,
              std::vector<uint8_t>& Data) {
  TFileStream stream(FileName, TFileStream::TMode::OpenRead);
  const wave_format::TLayout layout = wave_format::Scan(stream);
  SamplesPerSecond = layout.SamplesPerSecond;
  BitsPerSample = layout.BitsPerSample;
  Channels = layout.Channels;
  // The array gets exactly DataSize bytes, its old content dropped first (and its old storage
  // freed when too small, so the two never coexist), then one read goes straight into it.
  const uint32_t size = layout.DataSize;
  if (Data.capacity() < size) {
    std::vector<uint8_t>().swap(Data);
    Data.reserve(size);
    // Fresh storage for a large chunk is faulted in at once, before it is first touched.
    if (size >= LargeData) PrepareLargeBuffer(Data.data(), size);
  }
  Data.clear();
  Data.resize(size);
  if (size != 0) {
    stream.Seek(layout.DataOffset - stream.Position());
    stream.ReadBuffer(Data.data(), size);
  }
}

}  // namespace tonvale
