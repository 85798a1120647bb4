// SPDX-License-Identifier: MIT
// Writes the seed corpus of the LoadWave and RepairWave fuzz target: small valid, broken and
// half-written PCM WAV files, each showing one rule of the reader or the repair.
// Usage: tonvale_fuzz_seeds DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a file's bytes in V by chained appends: each appending method returns the same object, so
// a seed reads in file order. Riff() wraps what was collected in a header with a matching size.
// Seeds that need a wrong or stale RIFF size write that header themselves and take V directly.
struct B {
  Bytes V;
  // Copies exactly four bytes, without the terminator, so F must hold at least four characters; a
  // shorter tag needs its trailing space, as in "fmt ".
  B& Id(const char* F) {
    V.insert(V.end(), F, F + 4);
    return *this;
  }
  // Low byte first, as WAV stores numbers. Bits above the low 16 are dropped.
  B& U16(uint32_t X) {
    V.push_back(uint8_t(X));
    V.push_back(uint8_t(X >> 8));
    return *this;
  }
  // The low half goes first, so 0xFFFFFFF0 becomes F0 FF FF FF.
  B& U32(uint32_t X) { return U16(X & 0xFFFF).U16(X >> 16); }
  B& Raw(std::initializer_list<uint8_t> L) {
    V.insert(V.end(), L);
    return *this;
  }
  B& Fill(size_t N, uint8_t C) {
    V.insert(V.end(), N, C);
    return *this;
  }
  // Declares exactly the N bytes it writes and adds no pad byte after an odd N; a seed that wants
  // the pad appends it with Raw({0}).
  B& Chunk(const char* Id4, size_t N, uint8_t C = 0x80) { return Id(Id4).U32(uint32_t(N)).Fill(N, C); }
  // The block size and byte rate are derived: 2 channels of 16 bits at 44100 give 4 and 176400.
  // Size is only the declared length; the 16 basic bytes are written whatever it says, so the seed
  // with a 14-byte chunk spells out its fields instead.
  B& Fmt(uint16_t Ch, uint32_t Rate, uint16_t Bits, uint16_t Tag = 1, uint32_t Size = 16) {
    uint32_t Align = uint32_t(Ch) * Bits / 8;
    Id("fmt ").U32(Size).U16(Tag).U16(Ch).U32(Rate).U32(Rate * Align).U16(Align).U16(Bits);
    // Zeros fill the declared length: 2 for 18, 24 for 40. The test keeps the unsigned subtraction
    // from wrapping when Size is below 16.
    return Fill(Size > 16 ? Size - 16 : 0, 0);
  }
  // V must already begin with "WAVE", because the RIFF size counts that id and all chunks but not
  // its own 8 bytes. For valid-stereo16 that is 4 + 24 + 72 = 100, in a file of 108 bytes.
  Bytes Riff() const {
    B R;
    R.Id("RIFF").U32(uint32_t(V.size()));
    R.V.insert(R.V.end(), V.begin(), V.end());
    return R.V;
  }
};

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", Argv[0]);
    return 2;
  }
  const std::vector<std::pair<const char*, Bytes>> Seeds = {
      {"valid-stereo16", B().Id("WAVE").Fmt(2, 44100, 16).Chunk("data", 64).Riff()},
      {"valid-empty-data", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 0).Riff()},
      {"valid-odd-no-pad", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 3).Riff()},
      {"valid-odd-with-pad", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 5).Raw({0}).Riff()},
      {"valid-fmt18", B().Id("WAVE").Fmt(1, 22050, 16, 1, 18).Chunk("data", 8).Riff()},
      {"valid-data-first", B().Id("WAVE").Chunk("data", 8).Fmt(1, 8000, 16).Riff()},
      {"valid-two-data", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 4, 1).Chunk("data", 4, 2).Riff()},
      {"valid-list-fact", B().Id("WAVE").Chunk("LIST", 12, 'a').Fmt(2, 48000, 16).Chunk("fact", 4).Chunk("data", 16)
                              .Riff()},
      {"valid-last-chunk-past-end", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 4).Id("junk").U32(0xFFFFFFFF).Riff()},
      {"valid-60-byte-odd-chunk", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("odd!", 3).Raw({0}).Chunk("data", 4).Riff()},
      {"valid-odd-chunk-no-pad", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("odd!", 3).Chunk("data", 4).Riff()},
      // As a killed recorder leaves them: sizes behind the data, or never written.
      {"killed-sizes-zero", B().Id("RIFF").U32(0).Id("WAVE").Fmt(2, 44100, 16).Id("data").U32(0).Fill(30, 7).V},
      {"killed-sizes-stale", B().Id("RIFF").U32(44).Id("WAVE").Fmt(2, 44100, 16).Id("data").U32(8).Fill(24, 7).V},
      {"killed-after-list", B().Id("RIFF").U32(0).Id("WAVE").Chunk("LIST", 3, 'a').Raw({0}).Fmt(1, 8000, 8)
                                .Id("data").U32(0xFFFFFFFF).Fill(9, 7).V},
      {"bad-riff-size-0", B().Id("RIFF").U32(0).V},
      {"bad-riff-size-4", B().Id("RIFF").U32(4).V},
      {"bad-riff-wave-only", B().Id("WAVE").Riff()},
      {"bad-trailing-byte", [] {
         // The extra byte is added after Riff() has fixed the size, so it lies outside the RIFF
         // chunk: the header says 40, which accounts for 48 bytes, and the file has 49.
         Bytes F = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 4).Riff();
         F.push_back(0);
         return F;
       }()},
      {"bad-not-riff", B().Id("RIFX").U32(36).Id("WAVE").Fmt(1, 8000, 8).Chunk("data", 0).V},
      {"bad-fmt-size-14", B().Id("WAVE").Id("fmt ").U32(14).U16(1).U16(1).U32(8000).U32(8000).U16(1).Chunk("data", 2)
                              .Riff()},
      {"bad-fmt-cut-off", B().Id("WAVE").Id("fmt ").U32(16).U16(1).U16(1).Riff()},
      {"bad-float-tag", B().Id("WAVE").Fmt(1, 8000, 32, 3, 18).Chunk("fact", 4).Chunk("data", 8).Riff()},
      {"bad-extensible", B().Id("WAVE").Fmt(2, 8000, 24, 0xFFFE, 40).Chunk("fact", 4).Chunk("data", 12).Riff()},
      {"bad-no-data", B().Id("WAVE").Fmt(1, 8000, 8).Riff()},
      {"bad-hostile-data-size", B().Id("WAVE").Fmt(1, 8000, 8).Id("data").U32(0xFFFFFFF0).Fill(8, 0x55).Riff()},
      {"bad-data-past-end", B().Id("WAVE").Fmt(1, 8000, 8).Id("data").U32(9).Fill(8, 0x55).Riff()},
      {"bad-empty", Bytes{}},
  };
  for (const auto& [Name, File] : Seeds) {
    std::string Path = std::string(Argv[1]) + "/" + Name + ".wav";
    // The directory must exist, as the stream does not create it. Truncating lets a second run
    // replace earlier seeds.
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
    // A failed open also ends up here, since writing to such a stream leaves it failed. Seeds
    // written before it stay in place.
    if (!Out) {
      std::fprintf(stderr, "cannot write %s\n", Path.c_str());
      return 1;
    }
  }
  return 0;
}
