// SPDX-License-Identifier: MIT
// A PCM or float WAV file written piece by piece that stays valid after every piece, or a WAV
// stream written front to back.
#include <cerrno>

#include "tonvale/audio.h"
#include "wave_format.h"

namespace tonvale {

using namespace wave_format;

namespace {
// How often an append looks whether the file still has its name.
constexpr std::chrono::seconds NameCheckInterval{1};

void CheckSampleSize(uint16_t BitsPerSample, TSampleType SampleType) {
  if (SampleType == stFloat && BitsPerSample != 32) RaiseAudioError(0, "Float samples in a wav file are 32 bits");
}
}  // namespace

TWaveWriter::TWaveWriter(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample,
                         uint16_t Channels, TSampleType SampleType)
    : FOwned((CheckSampleSize(BitsPerSample, SampleType),
              std::make_unique<TFileStream>(FileName, TFileStream::TMode::Create))),
      FStream(FOwned.get()),
      FFileName(FileName) {
  WriteHeader(SamplesPerSecond, BitsPerSample, Channels, SampleType);
}

TWaveWriter::TWaveWriter(TFileStream& Stream, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                         TSampleType SampleType)
    : FStream(&Stream), FFileName(Stream.FileName()) {
  CheckSampleSize(BitsPerSample, SampleType);
  WriteHeader(SamplesPerSecond, BitsPerSample, Channels, SampleType);
}

TWaveWriter::TWaveWriter(TSink Sink, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                         uint64_t DataSize, TSampleType SampleType)
    : FSink(std::move(Sink)), FFileName("-") {
  CheckSampleSize(BitsPerSample, SampleType);
  MakeHeader(SamplesPerSecond, BitsPerSample, Channels, SampleType);
  if (DataSize <= MaxData()) FStreamLimit = DataSize;
  PutSizes(FStreamLimit);
  FSink(FHeader, FHeaderSize);
}

void TWaveWriter::MakeHeader(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                             TSampleType SampleType) {
  if (SampleType == stFloat) {
    uint8_t header[FloatHeaderSize];
    FHeaderSize = MakeFloatHeader(header, SamplesPerSecond, Channels);
    std::memcpy(FHeader, header, FHeaderSize);
    FFrameSize = uint32_t{Channels} * 4;
    return;
  }
  uint8_t header[HeaderSize];
  wave_format::MakeHeader(header, SamplesPerSecond, BitsPerSample, Channels, 0);
  std::memcpy(FHeader, header, HeaderSize);
  FHeaderSize = HeaderSize;
}

void TWaveWriter::WriteHeader(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
                              TSampleType SampleType) {
  MakeHeader(SamplesPerSecond, BitsPerSample, Channels, SampleType);
  try {
    FStream->WriteAt(0, FHeader, FHeaderSize);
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

// The header's sizes (and a float file's frame count) for DataSize bytes of data; UnknownSize
// leaves them open, as a stream of unknown length has them.
void TWaveWriter::PutSizes(uint64_t DataSize) {
  const bool open = DataSize == UnknownSize;
  Put32(FHeader + RiffSizeOffset, open ? 0xFFFFFFFFu : static_cast<uint32_t>(DataSize + FHeaderSize - 8));
  if (FFrameSize != 0)
    Put32(FHeader + FactCountOffset, open ? 0xFFFFFFFFu : static_cast<uint32_t>(DataSize / FFrameSize));
  Put32(FHeader + FHeaderSize - 4, open ? 0xFFFFFFFFu : static_cast<uint32_t>(DataSize));
}

// The sizes in one positioned write, always after the data they count: a reader never finds a
// data size ahead of the data, nor one size put right without the other.
void TWaveWriter::WriteSizes(uint64_t DataSize) {
  PutSizes(DataSize);
  FStream->WriteAt(RiffSizeOffset, FHeader + RiffSizeOffset, FHeaderSize - RiffSizeOffset);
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
  if (Count > MaxData() - FDataSize) RaiseAudioError(0, "Data too large for a PCM wav file");
  if (Count == 0) return;
  const uint64_t before = FDataSize;
  try {
    if (FTrim) {
      FStream->SetSize(static_cast<int64_t>(FHeaderSize + before));
      FTrim = false;
    }
    CheckName();
    FStream->WriteAt(static_cast<int64_t>(FHeaderSize + before), Data, Count);
    WriteSizes(before + Count);
  } catch (const EWriteStreamError& error) {
    // Back to the file as it was before this piece: valid, with every earlier byte.
    try {
      FStream->SetSize(static_cast<int64_t>(FHeaderSize + before));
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
      FStream->SetSize(static_cast<int64_t>(FHeaderSize + FDataSize));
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
