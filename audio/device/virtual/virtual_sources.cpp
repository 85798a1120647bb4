// SPDX-License-Identifier: MIT
// Input sources, the accepted-format mask and the volume applied to played samples.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "standard_formats.h"
#include "tonvale/pcm_sample.h"

#include "virtual_core.h"

namespace tonvale {

TVirtualSource VirtualSilence() {
  return [](uint64_t, uint8_t* Data, uint32_t Count) { std::memset(Data, 0, Count); };
}

// The bytes once, then zeros without end. The data is held by shared pointer, so copies of the
// source don't copy it.
TVirtualSource VirtualBytes(std::vector<uint8_t> Data) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(Data));
  return [bytes](uint64_t Offset, uint8_t* Out, uint32_t Count) {
    uint32_t n = 0;
    // The test comes first so that the subtraction can't wrap. With 10 bytes, Offset 8 and Count
    // 4, n is 2: two bytes are copied and two zeros follow.
    if (Offset < bytes->size()) n = static_cast<uint32_t>(std::min<uint64_t>(Count, bytes->size() - Offset));
    std::memcpy(Out, bytes->data() + (n ? Offset : 0), n);
    std::memset(Out + n, 0, Count - n);
  };
}

TVirtualSource VirtualPattern(std::vector<uint8_t> Data) {
  // An empty pattern would make the modulo below divide by zero.
  if (Data.empty()) throw std::invalid_argument("VirtualPattern: empty pattern");
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(Data));
  return [bytes](uint64_t Offset, uint8_t* Out, uint32_t Count) {
    size_t size = bytes->size();
    // Indexed from the stream's offset, so the pattern runs on unbroken across buffers: with 3
    // bytes and Offset 4, the first byte given is number 1.
    for (uint32_t i = 0; i < Count; ++i) Out[i] = (*bytes)[(Offset + i) % size];
  };
}

// Reads the whole file now, so later changes to it have no effect. The bytes are used as they
// stand, any file header included, and zeros follow the end.
TVirtualSource VirtualFile(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  if (!file) throw std::runtime_error("VirtualFile: cannot open " + Path);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("VirtualFile: cannot read " + Path);
  return VirtualBytes(std::move(data));
}

std::function<bool(const WAVEFORMATEX&)> VirtualAcceptMask(uint32_t Formats) {
  return [Formats](const WAVEFORMATEX& F) {
    return (Formats & StandardFormatMask(F.nSamplesPerSec, F.wBitsPerSample, F.nChannels)) != 0;
  };
}

namespace virtual_driver {

void CapturePlayed(TStream& Stream, const uint8_t* Data, uint32_t Count) {
  if (Count == 0 || !Stream.Device->Setup.Keep) return;
  TVirtualPlayback& playback = Stream.Device->Playback;
  uint32_t volume = Stream.Volume;
  if (!(Stream.Device->Setup.Support & WAVECAPS_LRVOLUME)) volume = (volume & 0xFFFF) * 0x10001u;
  if (playback.Segments.empty() || playback.Segments.back().Volume != volume ||
      playback.Segments.back().Offset + playback.Segments.back().Length != playback.Raw.size())
    playback.Segments.push_back({playback.Raw.size(), 0, volume});
  playback.Segments.back().Length += Count;
  playback.Raw.insert(playback.Raw.end(), Data, Data + Count);

  const uint32_t bytes = Stream.Format.wBitsPerSample / 8;
  const uint32_t channels = Stream.Format.nChannels;
  for (uint32_t i = 0; i < Count; ++i) {
    Stream.Sample[Stream.SampleFill++] = Data[i];
    if (Stream.SampleFill < bytes) continue;
    const auto channel = static_cast<uint32_t>(Stream.ByteIndex / bytes % channels);
    pcm::GainSample(Stream.Sample, bytes, pcm::ChannelGain(volume, channel),
                    Stream.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT);
    playback.Bytes.insert(playback.Bytes.end(), Stream.Sample, Stream.Sample + bytes);
    Stream.ByteIndex += bytes;
    Stream.SampleFill = 0;
  }
}

}  // namespace virtual_driver
}  // namespace tonvale
