// SPDX-License-Identifier: MIT
// tonvale-cli repair: the header sizes of a PCM WAV file cut short (a killed recorder of any
// make) rewritten to cover the whole frames present, through RepairWave; a FLAC file's header
// given the length a killed recorder left out.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "sound_file.h"

namespace tonvale::cli {
namespace {

// A FLAC file is mended; an Ogg or MP3 file needs no repair: decoders read one cut short up to
// its last whole page or frame.
int RepairEncoded(const std::string& File, const std::string& Kind) {
  if (Kind == "FLAC") return RepairFlac(File);
  std::printf("%s: needs no repair, left as it was (decoders read an %s file cut short up to its last %s)\n",
              File.c_str(), Kind.c_str(), Kind == "Ogg" ? "whole page" : "whole frame");
  FlushOutput();
  return ExitOk;
}

}  // namespace

int Repair(const std::string& File) {
  if (const char* kind = EncodedKindOf(File)) return RepairEncoded(File, kind);
  TWaveRepair result;
  try {
    result = RepairWave(File);
  } catch (const EFOpenError& e) {
    throw TCliError(ExitRejectedFile, e.what());
  } catch (const EAudioError& e) {
    throw TCliError(ExitRejectedFile, File + ": " + e.what() + "; left as it was");
  } catch (const EReadStreamError& e) {
    throw TCliError(ExitRejectedFile, File + ": " + e.what() + "; left as it was");
  } catch (const EStreamError& e) {
    throw TCliError(ExitFailed, File + ": " + e.what());
  }
  if (!result.Changed) {
    std::printf("%s: valid already, left as it was (%llu data bytes)\n", File.c_str(),
                static_cast<unsigned long long>(result.DataSize));
    FlushOutput();
    return ExitOk;
  }
  std::printf("%s: repaired, %llu data bytes (the header said %u)", File.c_str(),
              static_cast<unsigned long long>(result.DataSize), result.OldDataSize);
  if (result.Dropped > 0)
    std::printf("; %llu bytes of an unfinished last sample cut off", static_cast<unsigned long long>(result.Dropped));
  std::printf("\n");
  FlushOutput();
  return ExitOk;
}

}  // namespace tonvale::cli
