// SPDX-License-Identifier: MIT
// tonvale-cli info: the format and length of a PCM WAV file, from its header alone (a file of any
// length answers at once), or of an encoded file as libsndfile reads its header.
#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "sound_file.h"
#include "tonvale/platform/text.h"

namespace tonvale::cli {

namespace {

// An encoded file's type, format and length, as far as its header tells.
int EncodedInfo(const std::string& File) {
  const TSoundIn in(File);
  const TPcmFormat& f = in.Format();
  std::printf("%s: %s, %s\n", File.c_str(), in.Title(), f.Text().c_str());
  if (in.Samples() >= 0) {
    std::printf("  Length: %llu samples, %s\n", static_cast<unsigned long long>(in.Samples()),
                TimeText(static_cast<double>(in.Samples()) / f.Rate).c_str());
  } else {
    std::printf("  Length: not in the header (a recording that did not finish; repair gives it)\n");
  }
  FlushOutput();
  return ExitOk;
}

}  // namespace

int Info(const std::string& Name) {
  if (!IsStdio(Name) && IsEncodedFile(Name)) return EncodedInfo(Name);
  const std::string File = IsStdio(Name) ? "/dev/stdin" : Name;
  const std::string shown = IsStdio(Name) ? "standard input" : Name;
  TWaveInfo info;
  try {
    const TStreamWait wait(File);  // a FIFO's writer
    info = ReadWaveInfo(wait.Name());
  } catch (const EFOpenError& e) {
    throw TCliError(ExitRejectedFile, e.what());
  } catch (const EWaveFileError& e) {
    throw TCliError(ExitRejectedFile, shown + ": " + e.what());
  } catch (const EReadStreamError& e) {
    throw TCliError(ExitRejectedFile, shown + ": " + e.what());
  }
  const bool isFloat = info.SampleType == stFloat;
  std::printf("%s: %s WAV%s, %s\n", shown.c_str(), isFloat ? "float" : "PCM", info.Extensible ? " (extensible)" : "",
              FormatText(info.SamplesPerSecond, info.BitsPerSample, info.Channels, isFloat).c_str());
  if (info.Extensible) std::printf("  Channel mask: 0x%x\n", info.ChannelMask);
  // A file whose header leaves the size open (a recording sent to a pipe and kept) holds its data
  // to its end.
  std::error_code error;
  const uintmax_t length = std::filesystem::is_regular_file(Utf8Path(File), error) ? std::filesystem::file_size(Utf8Path(File), error) : 0;
  if (!info.SizeKnown && (error || length < static_cast<uintmax_t>(info.DataOffset))) {
    std::printf("  Data: from byte %lld to the end of the stream (the header leaves its size open)\n",
                static_cast<long long>(info.DataOffset));
    FlushOutput();
    return ExitOk;
  }
  if (!info.SizeKnown) info.DataSize = length - static_cast<uint64_t>(info.DataOffset);
  const uint32_t align = uint32_t{info.Channels} * (info.BitsPerSample / 8u);
  std::printf("  Data: %llu bytes", static_cast<unsigned long long>(info.DataSize));
  if (align > 0 && info.SamplesPerSecond > 0) {
    const uint64_t frames = info.DataSize / align;
    std::printf(", %llu samples, %s", static_cast<unsigned long long>(frames),
                TimeText(static_cast<double>(frames) / info.SamplesPerSecond).c_str());
    if (info.DataSize % align != 0)
      std::printf(" (and %llu bytes of a partial sample)", static_cast<unsigned long long>(info.DataSize % align));
  }
  std::printf("%s\n", info.SizeKnown ? "" : " (to the end of the file: the header leaves the size open)");
  FlushOutput();
  return ExitOk;
}

}  // namespace tonvale::cli
