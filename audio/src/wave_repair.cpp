// SPDX-License-Identifier: MIT
// Puts right the sizes of a PCM WAV file that a killed recorder left behind.

#include <cstring>

#include "tonvale/audio.h"
#include "wave_chunks.h"
#include "wave_format.h"

namespace tonvale {

namespace wave_format {

namespace {

// A chunk id as writers make them: four printable ASCII characters.
bool PlausibleId(const uint8_t* Id) {
  for (int i = 0; i < 4; ++i)
    if (Id[i] < 0x20 || Id[i] > 0x7E) return false;
  return true;
}

// Ids that writers put after the data (metadata, cue points, padding): four bytes of audio are
// next to never one of these.
bool KnownId(const uint8_t* Id) {
  static const char* const Known[] = {"LIST", "id3 ", "ID3 ", "cue ", "smpl", "inst", "bext", "iXML", "JUNK",
                                      "junk", "PAD ", "FLLR", "fact", "acid", "plst", "DISP", "_PMX", "axml",
                                      "cart", "umid", "levl", "PEAK", "data", "fmt "};
  for (const char* id : Known)
    if (std::memcmp(Id, id, 4) == 0) return true;
  return false;
}

// Whether the bytes after the data chunk Data (the walk at its first byte, which fits the file)
// are chunks, not audio that a recorder appended after it last wrote the data size: whole chunks
// that end exactly at the end of the file; or, for a data chunk that is not empty, chunks of
// which the last is cut short, when one of them has an id writers put there, or when the RIFF
// size says the file went on past its end (a complete file cut short). The cut chunk is kept as
// it is (LoadWave reads past it).
bool ChunksAfterTheData(TChunkWalk& Walk, const TChunk& Data, int64_t Length, uint32_t RiffSize) {
  Walk.Skip(Data);
  bool headers = false;  // a chunk header was read, or fewer bytes than one are left
  bool known = false;
  while (Walk.Position() < Length) {
    TChunk chunk;
    if (!Walk.Next(chunk)) {
      headers = !Walk.AtLimit();
      break;
    }
    if (!PlausibleId(chunk.Id)) break;
    headers = true;
    known = known || KnownId(chunk.Id);
    if (int64_t{chunk.Size} > Length - Walk.Position()) break;
    Walk.Skip(chunk);
  }
  if (Walk.Position() == Length) return true;
  constexpr uint32_t Placeholder = 0x7FFFF000;  // from here on a RIFF size proves nothing
  const bool cutShort = RiffSize < Placeholder && int64_t{RiffSize} + 8 > Length;
  return Data.Size > 0 && (known || (cutShort && headers));
}

}  // namespace

TRepairPlan PlanRepair(TFileStream& Stream) {
  TRepairPlan plan;
  TWaveRepair& result = plan.Result;
  // Everything before the first "data" chunk must be whole and sound.
  const int64_t length = Stream.Size();
  uint8_t header[12];
  Stream.Seek(-Stream.Position());
  CheckWave(length >= 12);
  Stream.ReadBuffer(header, 12);
  CheckWave(IsId(header, "RIFF") && IsId(header + 8, "WAVE"));
  result.OldRiffSize = Get32(header + 4);
  TChunkWalk walk(Stream);
  uint32_t frame = 0;  // 0 until the "fmt " chunk was read
  TChunk chunk;
  for (;;) {
    CheckWave(walk.Next(chunk));
    if (chunk.Is("data")) break;
    CheckWave(int64_t{chunk.Size} <= length - walk.Position());
    if (frame == 0 && chunk.Is("fmt ")) {
      CheckWave(chunk.Size >= 16);
      const TFormatBlock format = walk.ReadFormat(chunk, true);
      frame = FrameSize(format);
      CheckWave(FormatProblem(format).empty() && frame >= 1);  // PCM, with frames to count
    } else {
      walk.Skip(chunk);
    }
  }
  CheckWave(frame >= 1);
  result.OldDataSize = chunk.Size;
  plan.DataOffset = walk.Position();
  const uint64_t present = static_cast<uint64_t>(length - plan.DataOffset);
  uint64_t data = 0;
  if (chunk.Size <= present && ChunksAfterTheData(walk, chunk, length, result.OldRiffSize)) {
    data = chunk.Size;  // complete, and chunks after it: only the RIFF size is wrong
    plan.Length = length;
  } else {  // the data runs to the end, where the bytes of an unfinished last frame are cut off
    data = present - present % frame;
    plan.Length = plan.DataOffset + static_cast<int64_t>(data);
    result.Dropped = present - data;
  }
  // The RIFF size, the new length - 8, must fit its 32 bits.
  if (static_cast<uint64_t>(plan.Length) - 8 > 0xFFFFFFFFull) RaiseAudioError(0, "Data too large for a PCM wav file");
  plan.RiffSize = static_cast<uint32_t>(plan.Length - 8);
  plan.DataSize = static_cast<uint32_t>(data);
  result.DataSize = data;
  result.Changed = result.Dropped > 0 || plan.RiffSize != result.OldRiffSize || plan.DataSize != result.OldDataSize;
  return plan;
}

}  // namespace wave_format

using namespace wave_format;

TWaveRepair RepairWave(const std::string& FileName) {
  TFileStream stream(FileName, TFileStream::TMode::OpenReadWrite);
  // A pipe or a device is no file to repair (and a pipe we hold open for writing would never end).
  CheckWave(stream.IsRegularFile());
  try {
    TWaveRepair result;
    result.DataSize = Scan(stream).DataSize;
    return result;  // LoadWave reads it as it is
  } catch (const EAudioError&) {
  } catch (const EReadStreamError&) {
  }

  const TRepairPlan plan = PlanRepair(stream);
  if (!plan.Result.Changed) return plan.Result;  // an extensible file whose sizes are right
  if (plan.Length < stream.Size()) stream.SetSize(plan.Length);
  uint8_t size[4];
  Put32(size, plan.RiffSize);
  stream.WriteAt(RiffSizeOffset, size, 4);
  Put32(size, plan.DataSize);
  stream.WriteAt(plan.DataOffset - 4, size, 4);
  stream.Flush();
  return plan.Result;
}

}  // namespace tonvale
