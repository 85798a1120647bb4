// PCM WAV files: an exact writer and a strict reader of RIFF/WAVE files with a 16-byte
// "fmt " chunk and a "data" chunk. The sample data moves in one write from the caller's array and
// in one read into it; nothing is copied on the way.
#include "tonvale/audio.h"
#include "tonvale/platform/filestream.h"
#include "wave_format.h"

namespace tonvale {

namespace wave_format {

void MakeHeader(uint8_t (&H)[HeaderSize], uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                uint32_t DataSize) {
  // Products taken as unsigned 32-bit numbers, modulo 2^32, then divided by 8.
  const uint32_t AvgBytesPerSec = (uint32_t{Channels} * SamplesPerSecond * uint32_t{BitsPerSample}) >> 3;
  const uint32_t BlockAlign = (uint32_t{Channels} * uint32_t{BitsPerSample}) >> 3;
  std::memcpy(H + 0, "RIFF", 4);
  Put32(H + RiffSizeOffset, DataSize + 36);
  std::memcpy(H + 8, "WAVE", 4);
  std::memcpy(H + 12, "fmt ", 4);
  Put32(H + 16, 16);
  Put16(H + 20, 1);  // wFormatTag: PCM
  Put16(H + 22, Channels);
  Put32(H + 24, SamplesPerSecond);
  Put32(H + 28, AvgBytesPerSec);
  Put16(H + 32, BlockAlign);  // low 16 bits
  Put16(H + 34, BitsPerSample);
  std::memcpy(H + 36, "data", 4);
  Put32(H + DataSizeOffset, DataSize);
}

void SkipPad(TFileStream& Stream, uint32_t ChunkSize) {
  if ((ChunkSize & 1) == 0 || Stream.Position() >= Stream.Size()) return;
  uint8_t Pad = 0;
  Stream.ReadBuffer(&Pad, 1);
  if (Pad != 0) Stream.Seek(-1);
}

TLayout Scan(TFileStream& Stream) {
  TLayout L;
  uint8_t H[16];
  Stream.ReadBuffer(H, 8);
  CheckWave(IsId(H, "RIFF"));
  CheckWave(int64_t{Get32(H + 4)} == Stream.Size() - 8);
  Stream.ReadBuffer(H, 4);
  CheckWave(IsId(H, "WAVE"));

  while (Stream.Position() + 8 <= Stream.Size()) {
    Stream.ReadBuffer(H, 8);
    const uint32_t Size = Get32(H + 4);
    if (!L.FormatSeen && IsId(H, "fmt ")) {
      CheckWave(Size >= 16);
      Stream.ReadBuffer(H, 16);
      CheckWave(Get16(H + 0) == 1);  // wFormatTag: PCM
      L.Channels = Get16(H + 2);
      L.SamplesPerSecond = Get32(H + 4);
      L.BlockAlign = Get16(H + 12);
      L.BitsPerSample = Get16(H + 14);
      Stream.Seek(int64_t{Size} - 16);
      L.FormatSeen = true;
    } else if (!L.DataSeen && IsId(H, "data")) {
      // Mended: a size beyond what is left of the file would fail the read anyway; it fails here,
      // with the same error, before anyone sizes an array for gigabytes it can never fill.
      if (int64_t{Size} > Stream.Size() - Stream.Position()) throw EReadStreamError();
      L.DataOffset = Stream.Position();
      L.DataSize = Size;
      L.DataSeen = true;
      Stream.Seek(int64_t{Size});
    } else {
      Stream.Seek(int64_t{Size});
    }
    SkipPad(Stream, Size);
  }
  CheckWave(L.FormatSeen && L.DataSeen);
  return L;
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
  TFileReplacement File(FileName);
  try {
    TWaveWriter Writer(File.Stream(), SamplesPerSecond, BitsPerSample, Channels);
    Writer.Append(Data);
  } catch (const EWriteStreamError& E) {
    throw EWriteStreamError(E.SystemError);  // SaveWave's own message: "Stream write error"
  }
  File.Commit();
}

void LoadWave(const std::string& FileName, uint32_t& SamplesPerSecond, uint16_t& BitsPerSample, uint16_t& Channels,
              std::vector<uint8_t>& Data) {
  TFileStream Stream(FileName, TFileStream::TMode::OpenRead);
  const wave_format::TLayout L = wave_format::Scan(Stream);
  SamplesPerSecond = L.SamplesPerSecond;
  BitsPerSample = L.BitsPerSample;
  Channels = L.Channels;
  // The array gets exactly DataSize bytes, its old content dropped first (and its old storage
  // freed when too small, so the two never coexist), then one read goes straight into it.
  const uint32_t Size = L.DataSize;
  if (Data.capacity() < Size) {
    std::vector<uint8_t>().swap(Data);
    Data.reserve(Size);
    // Fresh storage for a large chunk is faulted in at once, before it is first touched.
    if (Size >= LargeData) PrepareLargeBuffer(Data.data(), Size);
  }
  Data.clear();
  Data.resize(Size);
  if (Size != 0) {
    Stream.Seek(L.DataOffset - Stream.Position());
    Stream.ReadBuffer(Data.data(), Size);
  }
}

}  // namespace tonvale
