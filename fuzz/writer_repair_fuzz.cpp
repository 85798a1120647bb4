// SPDX-License-Identifier: MIT
// libFuzzer target for the streaming writer and RepairWave: the input is a script. Its first
// bytes choose the format; then each step appends a piece (of the script's own bytes), cuts the
// file short as a crash or a full disk might, or flips a byte of the header's sizes. After the
// script, RepairWave and LoadWave must agree: either the file loads and its data is a prefix of
// what was appended, or both refuse it with a clean error (no crash, no other exception).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tonvale/audio.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char name[] = "/tmp/tonvale-writer-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

struct TScript {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  bool More() const { return At < Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint32_t Word() { return Byte() | (uint32_t{Byte()} << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TScript s{Data, Size};
  const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
  const uint16_t bits[] = {8, 16, 24, 32};
  const uint32_t rate = rates[s.Byte() % 6];
  const uint16_t width = bits[s.Byte() % 4];
  const uint16_t channels = static_cast<uint16_t>(1 + s.Byte() % 8);
  const std::string& path = FilePath();
  std::vector<uint8_t> appended;
  bool damaged = false;  // the header's sizes were changed behind the writer's back
  try {
    tonvale::TWaveWriter writer(path, rate, width, channels);
    while (s.More()) {
      const uint8_t op = s.Byte();
      if (op < 160) {  // append a piece of the script
        size_t n = s.Word() % 512;
        if (n > s.Size - s.At) n = s.Size - s.At;
        writer.Append(s.Data + s.At, n);
        appended.insert(appended.end(), s.Data + s.At, s.Data + s.At + n);
        s.At += n;
      } else if (op < 220) {  // the program dies here, its file cut short: nothing more follows
        const off_t keep = static_cast<off_t>(s.Word() % (44 + appended.size() + 1));
        if (truncate(path.c_str(), keep) != 0) return 0;
        break;
      } else {  // one byte of the two sizes is overwritten
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return 0;
        const uint8_t b = s.Byte();
        const off_t at = (op & 1) ? 4 + (op >> 1) % 4 : 40 + (op >> 1) % 4;
        if (pwrite(fd, &b, 1, at) != 1) std::abort();
        close(fd);
        damaged = true;
        break;
      }
    }
  } catch (const std::exception&) {
    // A piece the writer refused (past the WAV limit): what was written before stays.
  }

  bool repaired = true;
  try {
    tonvale::RepairWave(path);
  } catch (const std::exception&) {
    repaired = false;
  }
  uint32_t r = 0;
  uint16_t b = 0, c = 0;
  std::vector<uint8_t> loaded;
  bool loads = true;
  try {
    tonvale::LoadWave(path, r, b, c, loaded);
  } catch (const std::exception&) {
    loads = false;
  }
  if (repaired && !loads) {
    std::fprintf(stderr, "==writer_repair_fuzz== RepairWave accepted a file LoadWave then refused\n");
    std::abort();
  }
  if (loads) {
    if (r != rate || b != width || c != channels) {
      if (!damaged) {
        std::fprintf(stderr, "==writer_repair_fuzz== the format changed\n");
        std::abort();
      }
    } else if (loaded.size() > appended.size() ||
               !std::equal(loaded.begin(), loaded.end(), appended.begin())) {
      // A damaged size may only make the data shorter, never different.
      std::fprintf(stderr, "==writer_repair_fuzz== loaded %zu bytes that are not a prefix of the %zu appended\n",
                   loaded.size(), appended.size());
      std::abort();
    }
  }
  return 0;
}
