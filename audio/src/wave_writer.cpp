// SPDX-License-Identifier: MIT
// A PCM WAV file written piece by piece that stays valid after every piece, or a WAV stream
// written front to back.
#include <cerrno>

#include "tonvale/audio.h"
#include "wave_format.h"

namespace tonvale {

using namespace wave_format;

namespace {
// How often an append looks whether the file still has its name.
constexpr std::chrono::seconds NameCheckInterval{1};
}  // namespace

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

TWaveWriter::TWaveWriter(TSink Sink, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                         uint64_t DataSize)
    : FSink(std::move(Sink)), FFileName("-") {
  if (DataSize <= MaxWaveDataSize) FStreamLimit = DataSize;
  MakeHeader(FHeader, SamplesPerSecond, BitsPerSample, Channels, static_cast<uint32_t>(FStreamLimit));
  if (FStreamLimit == UnknownSize) Put32(FHeader + RiffSizeOffset, 0xFFFFFFFFu), Put32(FHeader + DataSizeOffset, 0xFFFFFFFFu);
  FSink(FHeader, sizeof FHeader);
}

void TWaveWriter::WriteHeader(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels) {
  static_assert(sizeof FHeader == HeaderSize);
  MakeHeader(FHeader, SamplesPerSecond, BitsPerSample, Channels, 0);
  try {
    FStream->WriteAt(0, FHeader, sizeof FHeader);
  } catch (const EWriteStreamError& error) {
    throw EWriteStreamError::ForFile(FFileName, error.SystemError);
  }
  // Where the file system counts no links at all, a lost name cannot be told.
  try {
    FWatchName = FStream->Links() > 0;
  } catch (const EReadStreamError&) {
  }
  FNameChecked = std::chrono::steady_clock::now();
}

TWaveWriter::~TWaveWriter() = default;

void TWaveWriter::CheckOpen() const {
  if (FStream == nullptr && !FSink) RaiseAudioError(0, "The wav file is closed");
}

// Bytes written to a file that lost its name could never be found again. Looked for about once a
// second: the clock costs no system call, the link count does.
void TWaveWriter::CheckName() {
  if (!FWatchName) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - FNameChecked < NameCheckInterval) return;
  FNameChecked = now;
  uint64_t links = 0;
  try {
    links = FStream->Links();
  } catch (const EReadStreamError& error) {
    throw EWriteStreamError(error.SystemError);
  }
  if (links == 0) throw EWriteStreamError(ENOENT);
}

// Both sizes in one positioned write, always after the data they count: a reader never finds a
// data size ahead of the data, nor one size put right without the other.
void TWaveWriter::WriteSizes(uint64_t DataSize) {
  Put32(FHeader + RiffSizeOffset, static_cast<uint32_t>(DataSize + 36));
  Put32(FHeader + DataSizeOffset, static_cast<uint32_t>(DataSize));
  FStream->WriteAt(RiffSizeOffset, FHeader + RiffSizeOffset, DataSizeOffset + 4 - RiffSizeOffset);
}

void TWaveWriter::Append(const void* Data, size_t Count) {
  CheckOpen();
  if (FSink) {
    AppendToSink(Data, Count);
  } else {
    AppendToFile(Data, Count);
  }
}

// An open stream has no limit: its readers read to the end.
void TWaveWriter::AppendToSink(const void* Data, size_t Count) {
  if (Count > FStreamLimit - FDataSize) RaiseAudioError(0, "More data than the wav stream's header gives");
  if (Count == 0) return;
  FSink(Data, Count);
  FDataSize += Count;
}

void TWaveWriter::AppendToFile(const void* Data, size_t Count) {
  if (Count > MaxWaveDataSize - FDataSize) RaiseAudioError(0, "Data too large for a PCM wav file");
  if (Count == 0) return;
  const uint64_t before = FDataSize;
  try {
    if (FTrim) {
      FStream->SetSize(static_cast<int64_t>(HeaderSize + before));
      FTrim = false;
    }
    CheckName();
    FStream->WriteAt(static_cast<int64_t>(HeaderSize + before), Data, Count);
    WriteSizes(before + Count);
  } catch (const EWriteStreamError& error) {
    // Back to the file as it was before this piece: valid, with every earlier byte.
    try {
      FStream->SetSize(static_cast<int64_t>(HeaderSize + before));
      WriteSizes(before);
    } catch (const EStreamError&) {
      FTrim = true;
    }
    throw EWriteStreamError::ForFile(FFileName, error.SystemError);
  }
  FDataSize = before + Count;
}

void TWaveWriter::Flush() {
  CheckOpen();
  if (FSink) return;
  try {
    if (FTrim) {
      FStream->SetSize(static_cast<int64_t>(HeaderSize + FDataSize));
      WriteSizes(FDataSize);
      FTrim = false;
    }
    FStream->Flush();
  } catch (const EWriteStreamError& error) {
    throw EWriteStreamError::ForFile(FFileName, error.SystemError);
  }
}

void TWaveWriter::Close() {
  CheckOpen();
  Flush();
  FSink = nullptr;
  FStream = nullptr;
  FOwned.reset();
}

}  // namespace tonvale
