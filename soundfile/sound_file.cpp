// SPDX-License-Identifier: MIT
// PCM samples to and from libsndfile's integers, and what an encoded file begins with.
#include "sound_file.h"

#include <cstring>
#include <filesystem>

#include "tonvale/platform/text.h"

namespace tonvale::soundfile {

void PcmToInt(const uint8_t* Data, size_t Count, uint16_t Bits, int32_t* Out) {
  const size_t bytes = Bits / 8u;
  for (size_t i = 0; i < Count; ++i, Data += bytes) {
    uint32_t v = 0;
    for (size_t b = 0; b < bytes; ++b) v |= uint32_t{Data[b]} << (32 - 8 * (bytes - b));
    Out[i] = static_cast<int32_t>(Bits == 8 ? v ^ 0x80000000u : v);  // 8-bit samples are unsigned
  }
}

void IntToPcm(const int32_t* In, size_t Count, uint16_t Bits, uint8_t* Out) {
  const size_t bytes = Bits / 8u;
  for (size_t i = 0; i < Count; ++i, Out += bytes) {
    const uint32_t v = Bits == 8 ? static_cast<uint32_t>(In[i]) ^ 0x80000000u : static_cast<uint32_t>(In[i]);
    for (size_t b = 0; b < bytes; ++b) Out[b] = static_cast<uint8_t>(v >> (32 - 8 * (bytes - b)));
  }
}

const char* EncodedKindOf(const std::string& File) {
  // Only a regular file is looked into: opening a FIFO would wait for its writer.
  std::error_code error;
  if (!std::filesystem::is_regular_file(Utf8Path(File), error))
    return nullptr;
  unsigned char head[4] = {};
  try {
    TFileStream in(File, TFileStream::TMode::OpenReadUnlocked);
    if (in.Read(head, sizeof head) < sizeof head) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  if (std::memcmp(head, "fLaC", 4) == 0) return "FLAC";
  if (std::memcmp(head, "OggS", 4) == 0) return "Ogg";
  if (std::memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) return "MP3";  // an MPEG audio frame
  return nullptr;
}

bool IsEncodedFile(const std::string& File) { return EncodedKindOf(File) != nullptr; }

}  // namespace tonvale::soundfile
