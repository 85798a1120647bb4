// SPDX-License-Identifier: MIT
// tonvale-cli repair of a FLAC file: a recorder killed before it finished leaves every frame it
// wrote but a header without the length and checksum. The frames are decoded and encoded again
// into a file that replaces the old one only once it is whole.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "sound_file.h"

namespace tonvale::cli {
namespace {

// What the header's STREAMINFO says: the samples in all (0: not known) and whether the
// checksum of the samples is there.
struct TStreamInfo {
  uint64_t Samples = 0;
  bool Checksum = false;
};

TStreamInfo ReadStreamInfo(const std::string& File) {
  unsigned char head[42] = {};
  size_t got = 0;
  try {
    got = TFileStream(File, TFileStream::TMode::OpenRead).Read(head, sizeof head);
  } catch (const EStreamError&) {
  }
  if (got < sizeof head || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0)
    throw TCliError(ExitRejectedFile, File + ": no FLAC stream information at its start; left as it was");
  TStreamInfo info;
  const unsigned char* streaminfo = head + 8;
  info.Samples = uint64_t{streaminfo[13] & 0x0Fu};
  for (int i = 14; i < 18; ++i) info.Samples = info.Samples << 8 | streaminfo[i];
  for (int i = 18; i < 34; ++i) info.Checksum |= streaminfo[i] != 0;
  return info;
}

// Copies every sample From holds up to any damage into To; true when damage ended it.
bool CopySamples(TSoundIn& From, TSoundOut& To) {
  std::vector<uint8_t> block(From.Format().BlockSize());
  try {
    while (const size_t n = From.Read(block.data(), block.size())) To.Append(block.data(), n);
  } catch (const TCliError&) {
    return true;
  }
  return false;
}

}  // namespace

int RepairFlac(const std::string& File) {
  const TStreamInfo info = ReadStreamInfo(File);
  if (info.Samples != 0 && info.Checksum) {
    std::printf("%s: valid already, left as it was (its header gives its length, %llu samples, and checksum)\n",
                File.c_str(), static_cast<unsigned long long>(info.Samples));
    FlushOutput();
    return ExitOk;
  }
  TSoundIn in(File);
  const TPcmFormat format = in.Format();
  TFileReplacement replacement(File);
  std::unique_ptr<TSoundOut> out =
      OpenSoundOut(TSoundTarget{&replacement.Stream(), {}}, ChooseType(File, "flac", {}), format, {}, UINT64_MAX);
  const bool damaged = CopySamples(in, *out);
  out->Close();
  replacement.Commit();
  const uint64_t samples = out->DataSize() / format.Align();
  std::printf("%s: repaired, %llu samples, %s (the header gave %s)%s\n", File.c_str(),
              static_cast<unsigned long long>(samples), TimeText(static_cast<double>(samples) / format.Rate).c_str(),
              info.Samples == 0 ? "no length" : "no checksum", damaged ? "; a damaged last frame cut off" : "");
  FlushOutput();
  return ExitOk;
}

}  // namespace tonvale::cli
