// tonvale-cli info: the format and length of a PCM WAV file, as LoadWave reads it.
#include <cstdio>

#include "cli.h"

namespace tonvale::cli {

int Info(const std::string& File) {
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  LoadWaveFile(File, rate, bits, channels, data);
  const uint32_t align = uint32_t{channels} * bits / 8;
  std::printf("%s: PCM WAV, %s\n", File.c_str(), FormatText(rate, bits, channels).c_str());
  std::printf("  Data: %zu bytes", data.size());
  if (align > 0 && rate > 0) {
    const uint64_t frames = data.size() / align;
    std::printf(", %llu samples, %s", static_cast<unsigned long long>(frames),
                TimeText(static_cast<double>(frames) / rate).c_str());
    if (data.size() % align != 0) std::printf(" (and %zu bytes of a partial sample)", data.size() % align);
  }
  std::printf("\n");
  return ExitOk;
}

}  // namespace tonvale::cli
