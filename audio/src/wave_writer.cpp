// A PCM WAV file written piece by piece that stays valid after every piece.
#include <cerrno>

#include "tonvale/audio.h"
#include "wave_format.h"

namespace tonvale {

using namespace wave_format;

TWaveWriter::TWaveWriter(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample,
                         uint16_t Channels)
    : FOwned(std::make_unique<TFileStream>(FileName, TFileStream::TMode::Create)),
      FStream(FOwned.get()),
      FFileName(FileName) {
  WriteHeader(SamplesPerSecond, BitsPerSample, Channels);
}

TWaveWriter::TWaveWriter(TFileStream& Stream, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels)
    : FStream(&Stream), FFileName(Stream.FileName()) {
  WriteHeader(SamplesPerSecond, BitsPerSample, Channels);
}

void TWaveWriter::WriteHeader(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels) {
  uint8_t H[HeaderSize];
  MakeHeader(H, SamplesPerSecond, BitsPerSample, Channels, 0);
  try {
    FStream->WriteAt(0, H, sizeof H);
  } catch (const EWriteStreamError& E) {
    throw EWriteStreamError::ForFile(FFileName, E.SystemError);
  }
  // Where the file system counts no links at all, a lost name cannot be told.
  try {
    FWatchName = FStream->Links() > 0;
  } catch (const EReadStreamError&) {
  }
}

TWaveWriter::~TWaveWriter() = default;

void TWaveWriter::CheckOpen() const {
  if (FStream == nullptr) RaiseAudioError(0, "The wav file is closed");
}

// The data size first: other readers go by it, and a kill before the RIFF size follows leaves a
// file that LoadWave refuses and RepairWave makes whole, never one that loads without its last
// piece.
void TWaveWriter::WriteSizes(uint64_t DataSize) {
  uint8_t Size[4];
  Put32(Size, static_cast<uint32_t>(DataSize));
  FStream->WriteAt(DataSizeOffset, Size, 4);
  Put32(Size, static_cast<uint32_t>(DataSize + 36));
  FStream->WriteAt(RiffSizeOffset, Size, 4);
}

void TWaveWriter::Append(const void* Data, size_t Count) {
  CheckOpen();
  if (Count > MaxWaveDataSize - FDataSize) RaiseAudioError(0, "Data too large for a PCM wav file");
  if (Count == 0) return;
  const uint64_t Before = FDataSize;
  try {
    if (FTrim) {
      FStream->SetSize(static_cast<int64_t>(HeaderSize + Before));
      FTrim = false;
    }
    // Bytes written to a file that lost its name could never be found again.
    if (FWatchName) {
      uint64_t Links = 0;
      try {
        Links = FStream->Links();
      } catch (const EReadStreamError& E) {
        throw EWriteStreamError(E.SystemError);
      }
      if (Links == 0) throw EWriteStreamError(ENOENT);
    }
    FStream->WriteAt(static_cast<int64_t>(HeaderSize + Before), Data, Count);
    WriteSizes(Before + Count);
  } catch (const EWriteStreamError& E) {
    // Back to the file as it was before this piece: valid, with every earlier byte.
    try {
      FStream->SetSize(static_cast<int64_t>(HeaderSize + Before));
      WriteSizes(Before);
    } catch (const EStreamError&) {
      FTrim = true;
    }
    throw EWriteStreamError::ForFile(FFileName, E.SystemError);
  }
  FDataSize = Before + Count;
}

void TWaveWriter::Flush() {
  CheckOpen();
  try {
    if (FTrim) {
      FStream->SetSize(static_cast<int64_t>(HeaderSize + FDataSize));
      WriteSizes(FDataSize);
      FTrim = false;
    }
    FStream->Flush();
  } catch (const EWriteStreamError& E) {
    throw EWriteStreamError::ForFile(FFileName, E.SystemError);
  }
}

void TWaveWriter::Close() {
  CheckOpen();
  Flush();
  FStream = nullptr;
  FOwned.reset();
}

}  // namespace tonvale
