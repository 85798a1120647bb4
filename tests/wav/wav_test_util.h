// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the WAV tests: a builder for hand-made files, a private temp folder and file I/O
// (the POSIX-only ones are in wav_posix_util.h).
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavtest {

using Bytes = std::vector<uint8_t>;

// Little-endian byte builder: B().Id("RIFF").U32(4).Id("WAVE").
class B {
 public:
  B& Id(const char* Four) {
    for (int I = 0; I < 4; ++I) FBytes.push_back(static_cast<uint8_t>(Four[I]));
    return *this;
  }
  B& U16(uint32_t V) {
    FBytes.push_back(static_cast<uint8_t>(V));
    FBytes.push_back(static_cast<uint8_t>(V >> 8));
    return *this;
  }
  B& U32(uint32_t V) { return U16(V & 0xFFFF).U16(V >> 16); }
  B& Raw(std::initializer_list<uint8_t> L) {
    FBytes.insert(FBytes.end(), L);
    return *this;
  }
  B& Raw(const Bytes& L) {
    FBytes.insert(FBytes.end(), L.begin(), L.end());
    return *this;
  }
  B& Chunk(const char* Id4, const Bytes& Body) { return Id(Id4).U32(static_cast<uint32_t>(Body.size())).Raw(Body); }
  // A 16-byte PCM format block (or another tag), with its chunk header.
  B& Fmt(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t Tag = 1) {
    uint32_t Align = (uint32_t{Channels} * Bits) / 8;
    return Id("fmt ").U32(16).U16(Tag).U16(Channels).U32(Rate).U32(Rate * Align).U16(Align).U16(Bits);
  }
  Bytes Get() const { return FBytes; }
  // "RIFF", the size that makes the file end where the RIFF chunk ends, then the body.
  Bytes Riff() const { return B().Id("RIFF").U32(static_cast<uint32_t>(FBytes.size())).Raw(FBytes).Get(); }
  size_t Size() const { return FBytes.size(); }

 private:
  Bytes FBytes;
};

// The extensible header: 40 bytes of format block with valid bits, channel mask and sub-format.
inline B Extensible(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t ValidBits, uint32_t Mask, uint16_t Sub = 1) {
  const uint32_t align = uint32_t{Channels} * Bits / 8;
  return B().Id("fmt ").U32(40).U16(0xFFFE).U16(Channels).U32(Rate).U32(Rate * align).U16(align).U16(Bits).U16(22)
      .U16(ValidBits).U32(Mask).U16(Sub)
      .Raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

// A fresh folder under the temporary one ($TMPDIR or /tmp on Linux), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    const auto Base = std::filesystem::temp_directory_path();
    for (int Attempt = 0; Attempt < 100 && FPath.empty(); ++Attempt) {
      const auto Dir = Base / ("tonvale-wav-" + std::to_string(std::random_device{}()));
      if (std::filesystem::create_directory(Dir)) FPath = Dir.string();
    }
    if (FPath.empty()) throw std::runtime_error("no temporary folder");
  }
  ~TempDir() {
    std::error_code Ec;
    std::filesystem::remove_all(FPath, Ec);
  }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

inline void WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!F) throw std::runtime_error("cannot write " + Path);
}

inline Bytes ReadFile(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& Path) {
  Bytes B = ReadFile(Path);
  return std::string(B.begin(), B.end());
}

// Deterministic bytes that are not a pattern a reader could get right by accident.
inline Bytes Noise(size_t N, uint32_t Seed) {
  Bytes Out(N);
  uint32_t X = Seed * 2654435761u + 1;
  for (auto& C : Out) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    C = static_cast<uint8_t>(X >> 24);
  }
  return Out;
}

// Every name in a folder, hidden ones included, sorted.
inline std::vector<std::string> FolderNames(const std::string& Dir) {
  std::vector<std::string> Out;
  for (const auto& E : std::filesystem::directory_iterator(Dir)) Out.push_back(E.path().filename().string());
  std::sort(Out.begin(), Out.end());
  return Out;
}

}  // namespace wavtest
