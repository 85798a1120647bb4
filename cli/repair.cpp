// SPDX-License-Identifier: MIT
// tonvale-cli repair: the header sizes of a PCM WAV file cut short (a killed recorder of any
// make) rewritten to cover the whole frames present, through RepairWave.
#include <cstdio>

#include "cli.h"

namespace tonvale::cli {

int Repair(const std::string& File) {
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
