// Puts right the sizes of a PCM WAV file that a killed recorder left behind.
#include <sys/stat.h>

#include "tonvale/audio.h"
#include "wave_format.h"

namespace tonvale {

using namespace wave_format;

TWaveRepair RepairWave(const std::string& FileName) {
  TFileStream Stream(FileName, TFileStream::TMode::OpenReadWrite);
  // A pipe or a device is no file to repair (and a pipe we hold open for writing would never end).
  struct stat St{};
  CheckWave(fstat(Stream.Handle(), &St) == 0 && S_ISREG(St.st_mode));
  TWaveRepair Result;
  try {
    const TLayout Valid = Scan(Stream);
    Result.DataSize = Valid.DataSize;
    return Result;  // LoadWave reads it as it is
  } catch (const EAudioError&) {
  } catch (const EReadStreamError&) {
  }

  // Everything before the first "data" chunk must be whole and sound; the data runs to the end.
  const int64_t Length = Stream.Size();
  uint8_t H[16];
  Stream.Seek(-Stream.Position());
  CheckWave(Length >= 12);
  Stream.ReadBuffer(H, 12);
  CheckWave(IsId(H, "RIFF") && IsId(H + 8, "WAVE"));
  Result.OldRiffSize = Get32(H + 4);
  bool FormatSeen = false;
  uint16_t BlockAlign = 0;
  int64_t DataOffset = -1;
  while (DataOffset < 0) {
    CheckWave(Stream.Position() + 8 <= Length);
    Stream.ReadBuffer(H, 8);
    const uint32_t Size = Get32(H + 4);
    if (IsId(H, "data")) {
      CheckWave(FormatSeen);
      Result.OldDataSize = Size;
      DataOffset = Stream.Position();
      break;
    }
    CheckWave(int64_t{Size} <= Length - Stream.Position());
    if (!FormatSeen && IsId(H, "fmt ")) {
      CheckWave(Size >= 16);
      Stream.ReadBuffer(H, 16);
      BlockAlign = Get16(H + 12);
      CheckWave(Get16(H + 0) == 1 && BlockAlign >= 1);  // PCM, with frames to count
      Stream.Seek(int64_t{Size} - 16);
      FormatSeen = true;
    } else {
      Stream.Seek(int64_t{Size});
    }
    SkipPad(Stream, Size);
  }

  const uint64_t Present = static_cast<uint64_t>(Length - DataOffset);
  const uint64_t Whole = Present - Present % BlockAlign;
  // The RIFF size, DataOffset - 8 + Whole, must fit its 32 bits.
  if (static_cast<uint64_t>(DataOffset) - 8 + Whole > 0xFFFFFFFFull)
    RaiseAudioError(0, "Data too large for a PCM wav file");
  if (Whole < Present) Stream.SetSize(DataOffset + static_cast<int64_t>(Whole));
  uint8_t Size[4];
  Put32(Size, static_cast<uint32_t>(static_cast<uint64_t>(DataOffset) - 8 + Whole));
  Stream.WriteAt(RiffSizeOffset, Size, 4);
  Put32(Size, static_cast<uint32_t>(Whole));
  Stream.WriteAt(DataOffset - 4, Size, 4);
  Stream.Flush();
  Result.Changed = true;
  Result.DataSize = Whole;
  Result.Dropped = Present - Whole;
  return Result;
}

}  // namespace tonvale
