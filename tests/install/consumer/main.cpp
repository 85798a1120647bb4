// A library user's program: builds against the installed header and package.
#include <tonvale/audio.h>

#include <cstdio>

int main() {
  tonvale::TDataFormat format;
  format.SetChannels(1);
  try {
    tonvale::CheckError(4294967295u);
  } catch (const tonvale::EAudioError& e) {
    std::printf("%s %d %u\n", e.what(), e.ErrorCode, format.WaveFormat()->nAvgBytesPerSec);
    return e.ErrorCode == -1 && format.WaveFormat()->nAvgBytesPerSec == 16000 ? 0 : 1;
  }
  return 1;
}
