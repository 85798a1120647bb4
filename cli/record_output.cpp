// SPDX-License-Identifier: MIT
// A recording's files, or its stream on standard output.
#include "record_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tonvale::cli {
namespace {

void Put16(uint8_t* At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value), At[1] = static_cast<uint8_t>(Value >> 8);
}
void Put32(uint8_t* At, uint32_t Value) {
  Put16(At, static_cast<uint16_t>(Value)), Put16(At + 2, static_cast<uint16_t>(Value >> 16));
}

// The header of a stream whose length is not known yet: both sizes as large as they go, as
// recorders write to a pipe; readers take the data to run to the end of the stream.
std::vector<uint8_t> StreamHeader(const TPcmFormat& Format) {
  std::vector<uint8_t> h(44);
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], 0xFFFFFFFFu);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  Put32(&h[16], 16);
  Put16(&h[20], 1);  // PCM
  Put16(&h[22], Format.Channels);
  Put32(&h[24], Format.Rate);
  Put32(&h[28], Format.Rate * Format.Align());
  Put16(&h[32], static_cast<uint16_t>(Format.Align()));
  Put16(&h[34], Format.Bits);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], 0xFFFFFFFFu);
  return h;
}

// Bytes of whole samples in Seconds at Format, at least one sample; Max when more.
uint64_t BytesIn(double Seconds, const TPcmFormat& Format, uint64_t Max) {
  const double frames = std::max(1.0, std::round(Seconds * Format.Rate));
  return frames < static_cast<double>(Max / Format.Align()) ? static_cast<uint64_t>(frames) * Format.Align() : Max;
}

}  // namespace

uint64_t TotalLimit(double Seconds, const TPcmFormat& Format) {
  if (Seconds == 0) return UINT64_MAX;
  const uint64_t most = UINT64_MAX / 2 / Format.Align() * Format.Align();
  const uint64_t bytes = BytesIn(Seconds, Format, most);
  if (bytes == most) throw TCliError(ExitUsage, "--seconds: too long");
  return bytes;
}

uint64_t FileLimit(double MaxFileTime, uint64_t MaxBytes, const TPcmFormat& Format) {
  uint64_t limit = MaxWaveDataSize / Format.Align() * Format.Align();
  if (MaxFileTime > 0) limit = BytesIn(MaxFileTime, Format, limit);
  if (MaxBytes > 0) limit = std::min(limit, std::max<uint64_t>(1, MaxBytes / Format.Align()) * Format.Align());
  return limit;
}

std::string SplitFileName(const std::string& File, unsigned Index) {
  if (Index <= 1) return File;
  const std::filesystem::path path(File);
  char number[16];
  std::snprintf(number, sizeof number, "-%03u", Index);
  return (path.parent_path() / (path.stem().string() + number + path.extension().string())).string();
}

TRecordOutput::TRecordOutput(const std::string& File, const TPcmFormat& Format, uint64_t FileLimit)
    : FFile(File), FFormat(Format), FFileLimit(FileLimit) {
  if (IsStdio(File)) {
    FFiles.push_back(File);
    const std::vector<uint8_t> header = StreamHeader(Format);
    WriteOut(header.data(), header.size());
    if (FEnded) throw TCliError(ExitFailed, "standard output is closed");
    return;
  }
  NextFile();
}

TRecordOutput::~TRecordOutput() = default;

void TRecordOutput::NextFile() {
  if (FWriter) FWriter->Close();
  FWriter.reset();
  const std::string name = SplitFileName(FFile, static_cast<unsigned>(FFiles.size() + 1));
  FWriter.emplace(name, FFormat.Rate, FFormat.Bits, FFormat.Channels);
  FFiles.push_back(name);
}

// Standard output takes the bytes as they come; a reader that went away ends the recording.
size_t TRecordOutput::WriteOut(const uint8_t* Data, size_t Size) {
  size_t written = 0;
  while (Size > 0 && !FEnded) {
    const ssize_t n = write(STDOUT_FILENO, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      FEnded = true;
    } else if (n < 0) {
      throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
    } else {
      Data += n, Size -= static_cast<size_t>(n), written += static_cast<size_t>(n);
    }
  }
  return written;
}

void TRecordOutput::Append(const uint8_t* Data, size_t Size) {
  if (!FWriter) {
    FWritten += WriteOut(Data, Size);
    return;
  }
  while (Size > 0) {
    if (FWriter->DataSize() >= FFileLimit) NextFile();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(Size, FFileLimit - FWriter->DataSize()));
    FWriter->Append(Data, n);
    FWritten += n, Data += n, Size -= n;
  }
}

void TRecordOutput::Close() {
  if (FWriter) FWriter->Close();
  FWriter.reset();
}

}  // namespace tonvale::cli
