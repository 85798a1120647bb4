// SPDX-License-Identifier: MIT
// The streaming reader of PCM WAV files and the header query: the shared chunk walk with the
// reader's own rules, on a file or on a stream read front to back.
#include <algorithm>
#include <cerrno>
#include <limits>

#include "tonvale/audio.h"
#include "wave_chunks.h"
#include "wave_format.h"

namespace tonvale {

using namespace wave_format;

EWaveFileError::EWaveFileError(const std::string& AReason, bool ARepairable)
    : EAudioError(0, "Unrecognized PCM wav file: " + AReason), Reason(AReason), Repairable(ARepairable) {}

namespace {

constexpr uint32_t Unknown = 0xFFFFFFFF;
// From this data size on, a stream's size is a placeholder: recorders that cannot seek back
// write one of 0x7FFFF000 to 0xFFFFFFFF.
constexpr uint32_t Placeholder = 0x7FFFF000;

// Whether RepairWave would change the regular file in Stream into one the reader reads.
bool Repairable(TFileStream& Stream) {
  if (!Stream.IsRegularFile()) return false;
  try {
    return PlanRepair(Stream).Result.Changed;
  } catch (const std::exception&) {
    return false;
  }
}

[[noreturn]] void Refuse(const std::string& Reason) { throw EWaveFileError(Reason, false); }

// Refuses the file in Stream for Reason, with Hint after it where RepairWave could mend it.
[[noreturn]] void RefuseOrSuggestRepair(TFileStream& Stream, const std::string& Reason, const char* Hint) {
  if (Repairable(Stream)) throw EWaveFileError(Reason + " (" + Hint + "? try repair)", true);
  Refuse(Reason);
}

// What the walk found: the header's information and the sizes the reader goes by.
struct THeader {
  TWaveInfo Info;
  uint32_t RiffSize = 0;
  bool FormatSeen = false;
  bool DataSeen = false;
};

// Reads the "fmt " chunk into Header, or refuses the format.
void ReadFormat(TChunkWalk& Walk, const TChunk& Chunk, THeader& Header) {
  if (Chunk.Size < 16) Refuse("fmt chunk of " + std::to_string(Chunk.Size) + " bytes is shorter than 16");
  TFormatBlock format;
  try {
    format = Walk.ReadFormat(Chunk, true);
  } catch (const EReadStreamError& error) {
    if (error.SystemError != 0) throw;
    Refuse("fmt chunk runs past the end of the file");
  }
  if (const std::string problem = FormatProblem(format, true); !problem.empty()) Refuse(problem);
  TWaveInfo& info = Header.Info;
  info.SampleType = IsFloat(format) ? stFloat : stInteger;
  info.SamplesPerSecond = format.SamplesPerSecond;
  info.BitsPerSample = format.BitsPerSample;
  info.Channels = format.Channels;
  info.Extensible = format.FormatTag == TagExtensible;
  info.ChannelMask = format.ChannelMask;
  Header.FormatSeen = true;
}

// Walks the chunks after "WAVE" up to the first data chunk and a "fmt " chunk. A stream stops at
// the data chunk, which must follow the "fmt " chunk; a file goes on past it to find one.
void Walk(TFileStream& Stream, THeader& Header) {
  TChunkWalk walk(Stream);
  TWaveInfo& info = Header.Info;
  for (TChunk chunk; !(Header.FormatSeen && Header.DataSeen) && walk.Next(chunk);) {
    if (!Header.FormatSeen && chunk.Is("fmt ")) {
      ReadFormat(walk, chunk, Header);
    } else if (!Header.DataSeen && chunk.Is("data")) {
      if (!walk.Seekable() && !Header.FormatSeen) Refuse("data chunk comes before the fmt chunk in a stream");
      info.DataOffset = walk.Position();
      info.DataSize = chunk.Size;
      const bool open = Header.RiffSize == Unknown && chunk.Size == Unknown;
      if (walk.Seekable() && !open && int64_t{chunk.Size} > Stream.Size() - info.DataOffset)
        RefuseOrSuggestRepair(Stream, "data chunk runs past the end of the file", "truncated");
      Header.DataSeen = true;
      if (!Header.FormatSeen) walk.Skip(chunk);
    } else {
      walk.Skip(chunk);
    }
  }
  if (walk.AtLimit() && !(Header.FormatSeen && Header.DataSeen)) {
    const char* missing =
        Header.FormatSeen ? "no data chunk" : Header.DataSeen ? "no fmt chunk" : "no fmt and data chunk";
    Refuse(walk.Seekable() ? std::string(missing) + " in the first 4 GiB (the most a RIFF file holds)"
                           : std::string(missing) + " in the stream's first " + std::to_string(MaxStreamChunks) +
                                 " chunks or 4 GiB");
  }
  if (!Header.FormatSeen) Refuse("no fmt chunk");
  if (!Header.DataSeen) Refuse("no data chunk");
}

// The RIFF size of a file checked against its length, as LoadWave checks it (the data chunk was
// checked by the walk), with the exceptions the reader makes: the two sizes left open by a recorder writing to a pipe, and the bytes after
// the data that a recording in progress has not yet counted.
void CheckSizes(TFileStream& Stream, THeader& Header, bool& Grows) {
  TWaveInfo& info = Header.Info;
  const int64_t length = Stream.Size();
  const int64_t dataEnd = info.DataOffset + static_cast<int64_t>(info.DataSize);
  if (Header.RiffSize == Unknown && info.DataSize == Unknown) {
    info.SizeKnown = false;
    info.DataSize = static_cast<uint64_t>(std::max<int64_t>(length - info.DataOffset, 0));
    return;
  }
  const int64_t riffEnd = int64_t{Header.RiffSize} + 8;
  Grows = dataEnd == riffEnd;
  if (riffEnd == length || (Grows && riffEnd < length && Stream.HeldForWriting())) return;
  RefuseOrSuggestRepair(Stream, "RIFF size " + std::to_string(Header.RiffSize) + " does not match the file's length " +
                                    std::to_string(length),
                        riffEnd < length ? "unfinished" : "truncated");
}

// Reads the RIFF header and walks to the data.
THeader ReadHeader(TFileStream& Stream, bool& Grows) {
  const bool seekable = Stream.CanSeek();
  uint8_t riff[12];
  if (Stream.Read(riff, 12) != 12) Refuse(seekable ? "the file is shorter than a RIFF header" : "the stream ends inside its RIFF header");
  if (!IsId(riff, "RIFF")) Refuse("not a RIFF file");
  if (!IsId(riff + 8, "WAVE")) Refuse("RIFF form is not WAVE");
  THeader header;
  header.RiffSize = Get32(riff + 4);
  Walk(Stream, header);
  if (seekable) {
    CheckSizes(Stream, header, Grows);
  } else if (header.Info.DataSize == 0 || header.Info.DataSize >= Placeholder) {
    header.Info.SizeKnown = false;
    header.Info.DataSize = 0;
  }
  return header;
}

}  // namespace

TWaveInfo ReadWaveInfo(const std::string& FileName) { return TWaveReader(FileName).Info(); }

TWaveReader::TWaveReader(const std::string& FileName)
    : FStream(std::make_unique<TFileStream>(FileName, TFileStream::TMode::OpenReadUnlocked)) {
  FInfo = ReadHeader(*FStream, FGrows).Info;
  FToEnd = !FInfo.SizeKnown;
  FEnd = FToEnd && !FStream->CanSeek() ? std::numeric_limits<uint64_t>::max() : FInfo.DataSize;
  if (FStream->CanSeek()) FStream->Seek(FInfo.DataOffset - FStream->Position());
}

TWaveReader::~TWaveReader() = default;

// At the end of the data known so far: asks a file that may grow how far its data runs now.
bool TWaveReader::Follow() {
  uint64_t end = FEnd;
  if (FToEnd && FStream->CanSeek()) {
    end = static_cast<uint64_t>(std::max<int64_t>(FStream->Size() - FInfo.DataOffset, 0));
  } else if (FGrows) {
    uint8_t size[4];
    FStream->ReadAt(FInfo.DataOffset - 4, size, 4);
    end = Get32(size);
  }
  if (end <= FEnd) return false;
  FEnd = end;
  if (FInfo.SizeKnown) FInfo.DataSize = end;
  return true;
}

size_t TWaveReader::Read(void* Buffer, size_t Count) { return Advance(static_cast<uint8_t*>(Buffer), Count); }

size_t TWaveReader::Skip(size_t Count) {
  if (!FStream->CanSeek()) throw EAudioError(0, "Can't skip data of a stream");
  return Advance(nullptr, Count);
}

intptr_t TWaveReader::Handle() const { return FStream->Handle(); }

// Reads into Buffer, or with none moves past the bytes the file holds.
size_t TWaveReader::Advance(uint8_t* Buffer, size_t Count) {
  if (FCutShort)
    throw EWaveFileError("the data ends after " + std::to_string(FPosition) + " of its " + std::to_string(FEnd) +
                             " bytes (cut short)",
                         false);
  size_t done = 0;
  while (done < Count && (FPosition < FEnd || Follow())) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(Count - done, FEnd - FPosition));
    size_t got;
    if (Buffer != nullptr) {
      got = FStream->Read(Buffer + done, want);
    } else {
      got = static_cast<size_t>(std::clamp<int64_t>(FStream->Size() - FStream->Position(), 0, static_cast<int64_t>(want)));
      FStream->Seek(static_cast<int64_t>(got));
    }
    done += got;
    FPosition += got;
    if (got == want) continue;
    if (FToEnd) {  // the end of the stream, or of a file whose data runs to its end
      FEnd = FPosition;
      break;
    }
    FCutShort = true;
    if (done == 0) return Advance(Buffer, Count);  // raises
    break;
  }
  return done;
}

}  // namespace tonvale
