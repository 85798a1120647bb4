// SPDX-License-Identifier: MIT
// PCM samples to and from libsndfile's integers, and an encoded file read back.
#include "sound_file.h"

#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>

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

bool IsEncodedFile(const std::string& File) {
  // Only a regular file is looked into: opening a FIFO would wait for its writer.
  std::error_code error;
  if (!std::filesystem::is_regular_file(File, error)) return false;
  unsigned char head[4] = {};
  std::ifstream in(File, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  return std::memcmp(head, "fLaC", 4) == 0 || std::memcmp(head, "OggS", 4) == 0 || std::memcmp(head, "ID3", 3) == 0 ||
         (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);  // an MPEG audio frame
}

namespace {

const char* TitleOf(int Format) {
  switch (Format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS: return "Ogg Vorbis";
    case SF_FORMAT_OPUS: return "Ogg Opus";
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    default: return (Format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "FLAC" : "sound file";
  }
}

// The bits a file's samples are given back in: FLAC's own, 16 for a lossy codec.
uint16_t BitsOf(int Format) {
  switch (Format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 16;
  }
}

}  // namespace

TSoundIn::TSoundIn(const std::string& File) : FFile(File) {
  SF_INFO info{};
  FSound = sf_open(File.c_str(), SFM_READ, &info);
  if (FSound == nullptr) throw ESoundError(seRejected, File + ": " + sf_strerror(nullptr));
  FFormat = {static_cast<uint32_t>(info.samplerate), BitsOf(info.format), static_cast<uint16_t>(info.channels)};
  FTitle = TitleOf(info.format);
  if (info.frames != SF_COUNT_MAX) FSamples = info.frames;
}

TSoundIn::~TSoundIn() { sf_close(FSound); }

size_t TSoundIn::Read(uint8_t* Buffer, size_t Count) {
  const size_t frames = Count / FFormat.Align();
  FInts.resize(frames * FFormat.Channels);
  const sf_count_t got = sf_readf_int(FSound, FInts.data(), static_cast<sf_count_t>(frames));
  if (got <= 0 && sf_error(FSound) != SF_ERR_NO_ERROR)
    throw ESoundError(seRejected, FFile + ": " + sf_strerror(FSound) + " (damaged or cut short)");
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  IntToPcm(FInts.data(), n * FFormat.Channels, FFormat.Bits, Buffer);
  return n * FFormat.Align();
}

}  // namespace tonvale::soundfile
