// PCM WAV files: an exact writer and a strict reader of RIFF/WAVE files with a 16-byte
// "fmt " chunk and a "data" chunk. The sample data moves in one write from the caller's array and
// in one read into it; nothing is copied on the way.
#include <cstring>

#include "tonvale/audio.h"
#include "tonvale/platform/filestream.h"

namespace tonvale {

namespace {

constexpr size_t HeaderSize = 44;
// The largest data chunk whose RIFF size (N + 36) still fits the 32-bit field.
constexpr uint64_t MaxWaveData = 0xFFFFFFFFull - 36;
// From this data size on, fresh storage is prepared for the read (PrepareLargeBuffer).
constexpr uint32_t LargeData = 8u << 20;

void Put16(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
void Put32(uint8_t* P, uint32_t V) {
  Put16(P, V);
  Put16(P + 2, V >> 16);
}
uint16_t Get16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
uint32_t Get32(const uint8_t* P) { return Get16(P) | (static_cast<uint32_t>(Get16(P + 2)) << 16); }
bool IsId(const uint8_t* P, const char (&Id)[5]) { return std::memcmp(P, Id, 4) == 0; }

}  // namespace

void CheckWave(bool Condition) {
  if (!Condition) RaiseAudioError(0, "Unrecognized PCM wav file");
}

void SaveWave(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              const std::vector<uint8_t>& Data) {
  // Beyond this the RIFF size field would wrap and the file could never be read back; refused
  // before the file is touched.
  if (Data.size() > MaxWaveData) RaiseAudioError(0, "Data too large for a PCM wav file");
  const auto N = static_cast<uint32_t>(Data.size());
  // Products taken as unsigned 32-bit numbers, modulo 2^32, then divided by 8.
  const uint32_t AvgBytesPerSec = (uint32_t{Channels} * SamplesPerSecond * uint32_t{BitsPerSample}) >> 3;
  const uint32_t BlockAlign = (uint32_t{Channels} * uint32_t{BitsPerSample}) >> 3;

  uint8_t H[HeaderSize];
  std::memcpy(H + 0, "RIFF", 4);
  Put32(H + 4, N + 36);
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
  Put32(H + 40, N);

  // The new file takes the old one's place only once every byte is on the disk: a failed save
  // leaves the old file as it was and no partial file behind. The header goes in one write.
  TFileReplacement File(FileName);
  File.Stream().WriteBuffer(H, sizeof H);
  if (!Data.empty()) File.Stream().WriteBuffer(Data.data(), Data.size());
  File.Commit();
}

void LoadWave(const std::string& FileName, uint32_t& SamplesPerSecond, uint16_t& BitsPerSample, uint16_t& Channels,
              std::vector<uint8_t>& Data) {
  TFileStream Stream(FileName, TFileStream::TMode::OpenRead);
  uint8_t H[16];

  Stream.ReadBuffer(H, 8);
  CheckWave(IsId(H, "RIFF"));
  CheckWave(int64_t{Get32(H + 4)} == Stream.Size() - 8);
  Stream.ReadBuffer(H, 4);
  CheckWave(IsId(H, "WAVE"));

  bool FormatSeen = false;
  bool DataSeen = false;
  while (Stream.Position() + 8 <= Stream.Size()) {
    Stream.ReadBuffer(H, 8);
    const uint32_t Size = Get32(H + 4);
    if (!FormatSeen && IsId(H, "fmt ")) {
      CheckWave(Size >= 16);
      Stream.ReadBuffer(H, 16);
      CheckWave(Get16(H + 0) == 1);  // wFormatTag: PCM
      Channels = Get16(H + 2);
      SamplesPerSecond = Get32(H + 4);
      BitsPerSample = Get16(H + 14);
      Stream.Seek(int64_t{Size} - 16);
      FormatSeen = true;
    } else if (!DataSeen && IsId(H, "data")) {
      // Mended: a size beyond what is left of the file would fail the read anyway; it fails here,
      // with the same error, before the array is given gigabytes it can never fill.
      if (int64_t{Size} > Stream.Size() - Stream.Position()) throw EReadStreamError();
      // The array gets exactly Size bytes, its old content dropped first (and its old storage freed
      // when too small, so the two never coexist), then one read goes straight into it.
      if (Data.capacity() < Size) {
        std::vector<uint8_t>().swap(Data);
        Data.reserve(Size);
        // Fresh storage for a large chunk is faulted in at once, before it is first touched.
        if (Size >= LargeData) PrepareLargeBuffer(Data.data(), Size);
      }
      Data.clear();
      Data.resize(Size);
      if (Size != 0) Stream.ReadBuffer(Data.data(), Size);
      DataSeen = true;
    } else {
      Stream.Seek(int64_t{Size});
    }
    // RIFF pads an odd-sized chunk with a 0 byte; a writer that leaves the pad out puts the next
    // chunk there instead, and a chunk id never starts with 0.
    if ((Size & 1) != 0 && Stream.Position() < Stream.Size()) {
      Stream.ReadBuffer(H, 1);
      if (H[0] != 0) Stream.Seek(-1);
    }
  }
  CheckWave(FormatSeen && DataSeen);
}

}  // namespace tonvale
