// SPDX-License-Identifier: MIT
// A recording's files, or its stream on standard output.
#include "record_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tonvale/platform/console.h"
#include "tonvale/platform/filestream.h"
#include "tonvale/platform/text.h"

namespace tonvale::cli {
namespace {

// Bytes of whole samples in Seconds at Format, at least one sample; Max when more.
uint64_t BytesIn(double Seconds, const TPcmFormat& Format, uint64_t Max) {
  const double frames = std::max(1.0, std::round(Seconds * Format.Rate));
  return frames < static_cast<double>(Max / Format.Align()) ? static_cast<uint64_t>(frames) * Format.Align() : Max;
}

// Removes Name where it is a regular file that holds nothing: one made or emptied here, never a
// device or a link that stood under the name.
void RemoveIfEmpty(const std::string& Name) {
  std::error_code error;
  const std::filesystem::path path = Utf8Path(Name);
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular &&
      std::filesystem::file_size(path, error) == 0 && !error)
    std::filesystem::remove(path, error);
}

}  // namespace

uint64_t TotalLimit(double Seconds, const TPcmFormat& Format) {
  if (Seconds == 0) return UINT64_MAX;
  const uint64_t most = UINT64_MAX / 2 / Format.Align() * Format.Align();
  const uint64_t bytes = BytesIn(Seconds, Format, most);
  if (bytes == most) throw TCliError(ExitUsage, "--seconds: too long");
  return bytes;
}

uint64_t FileLimit(double MaxFileTime, uint64_t MaxBytes, const TPcmFormat& Format, const TSoundType& Type) {
  uint64_t limit = MaxFileData(Type) / Format.Align() * Format.Align();
  if (MaxFileTime > 0) limit = BytesIn(MaxFileTime, Format, limit);
  if (MaxBytes > 0) limit = std::min(limit, std::max<uint64_t>(1, MaxBytes / Format.Align()) * Format.Align());
  return limit;
}

std::string SplitFileName(const std::string& File, unsigned Index) {
  const std::filesystem::path path = Utf8Path(File);
  char number[16];
  std::snprintf(number, sizeof number, "-%03u", Index);
  return PathUtf8(path.parent_path() / Utf8Path(PathUtf8(path.stem()) + number + PathUtf8(path.extension())));
}

TRecordOutput::TRecordOutput(const std::string& File, const TSoundType& Type, const TEncoding& Encoding,
                             const TPcmFormat& Format, uint64_t FileLimit, uint64_t Total)
    : FFile(File), FType(Type), FEncoding(Encoding), FFormat(Format), FFileLimit(FileLimit), FStdout(IsStdio(File)) {
  if (FStdout) {
    FFiles.push_back(File);
    // A length known in advance goes into a WAV header, so that readers find all it promised.
    TSoundTarget target;
    target.Sink = [this](const void* Data, size_t Size) { FSent += WriteOut(static_cast<const uint8_t*>(Data), Size); };
    FWriter = OpenSoundOut(target, Type, Format, Encoding, Total);
    if (FEnded) throw TCliError(ExitFailed, "standard output is closed");
    return;
  }
  // Before File is replaced: the names a first split takes must be free.
  if (FileLimit < MaxFileData(Type) / Format.Align() * Format.Align())
    for (unsigned index : {1u, 2u})
      if (std::error_code error; std::filesystem::symlink_status(Utf8Path(SplitFileName(File, index)), error).type() !=
                                 std::filesystem::file_type::not_found)
        throw TCliError(ExitUsage, SplitFileName(File, index) + " exists: a recording that goes on into a second "
                                   "file names them " + SplitFileName(File, 1) + ", " + SplitFileName(File, 2) +
                                   ", ...; move it away or record into another name");
  Begin(File, TFileStream::TMode::Create);
}

TRecordOutput::~TRecordOutput() = default;

// Begins the file Name. A file that cannot take its header (a full disk) is removed.
void TRecordOutput::Begin(const std::string& Name, TFileStream::TMode Mode) {
  auto stream = std::make_unique<TFileStream>(Name, Mode);
  try {
    FWriter = OpenSoundOut(TSoundTarget{stream.get(), {}}, FType, FFormat, FEncoding, UINT64_MAX);
  } catch (...) {
    stream.reset();
    RemoveIfEmpty(Name);
    throw;
  }
  FStream = std::move(stream);
  FFiles.push_back(Name);
}

void TRecordOutput::CloseFile() {
  if (FWriter) FWriter->Close();
  FWriter.reset();
  FStream.reset();
}

// The file being written is closed, then named as the next: the first becomes NAME-001.EXT
// once a second one begins, so that the names sort in the recording's order.
void TRecordOutput::NextFile() {
  CloseFile();
  if (FFiles.size() == 1) {
    const std::string first = SplitFileName(FFile, 1);
    if (const int error = RenameWithoutReplacing(FFiles[0], first); error != 0)
      throw std::runtime_error("cannot name " + FFiles[0] + " " + first + ": " + std::strerror(error));
    SyncFolder(first);
    FFiles[0] = first;
  }
  Begin(SplitFileName(FFile, static_cast<unsigned>(FFiles.size() + 1)), TFileStream::TMode::CreateNew);
}

// Standard output takes the bytes as they come; a reader that went away ends the recording.
size_t TRecordOutput::WriteOut(const uint8_t* Data, size_t Size) {
  size_t written = 0;
  while (Size > 0 && !FEnded) {
    int error = 0;
    const int64_t n = console::Write(console::Standard(1), Data, Size, error);
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && error == EAGAIN) {  // a full pipe, waited on where a stop ends the wait
      if (WaitReady(console::Standard(1), true)) continue;
      break;  // stopped: the rest is dropped
    }
    if (n < 0 && error == EPIPE) {
      FEnded = true;
    } else if (n < 0) {
      throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(error));
    } else {
      Data += n, Size -= static_cast<size_t>(n), written += static_cast<size_t>(n);
    }
  }
  return written;
}

void TRecordOutput::Append(const uint8_t* Data, size_t Size) {
  if (FStdout) {
    // WAV's data bytes are the stream's; an encoder's output is counted by what it took.
    const uint64_t before = FSent;
    FWriter->Append(Data, Size);
    FWritten += FType.Kind == TSoundKind::Wav ? FSent - before : FEnded ? 0 : Size;
    return;
  }
  while (Size > 0) {
    if (!FWriter) throw std::runtime_error("the recording's file is closed");
    if (FWriter->DataSize() >= FFileLimit) NextFile();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(Size, FFileLimit - FWriter->DataSize()));
    FWriter->Append(Data, n);
    FWritten += n, Data += n, Size -= n;
  }
}

void TRecordOutput::Close() {
  const bool empty = FWriter && FWriter->DataSize() == 0 && FFiles.size() > 1;
  CloseFile();
  std::error_code error;
  if (empty && std::filesystem::remove(Utf8Path(FFiles.back()), error)) FFiles.pop_back();
}

}  // namespace tonvale::cli
