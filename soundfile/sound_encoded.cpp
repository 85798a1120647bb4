// SPDX-License-Identifier: MIT
// The encoded types through libsndfile on our own I/O, so that a file is written through the
// recording's TFileStream and a stream goes out front to back.
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "sound_encoded.h"
#include "sound_io.h"

namespace tonvale::soundfile {
namespace {

// Ogg pages go out at least this often, so a killed recording loses no more.
constexpr double PageLatencyMs = 500;

// libsndfile's container and codec of an encoded type.
int ContainerOf(TSoundKind Kind) {
  switch (Kind) {
    case TSoundKind::Flac: return SF_FORMAT_FLAC;
    case TSoundKind::Vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case TSoundKind::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case TSoundKind::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case TSoundKind::Wav: break;
  }
  return 0;
}

SF_INFO InfoFor(const TSoundType& Type, const TPcmFormat& F) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(F.Rate);
  info.channels = F.Channels;
  info.format = ContainerOf(Type.Kind);
  if (Type.Kind == TSoundKind::Flac)
    info.format |= F.Bits == 8 ? SF_FORMAT_PCM_S8 : F.Bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
  return info;
}

// libsndfile's compression level, from 0 (the best quality, the least compression) to 1, for
// --compression or --quality; -1 for neither. LAME's scale stops short of 1.
double LevelOf(const TSoundType& Type, const TEncoding& Encoding) {
  if (Encoding.Compression >= 0) return Encoding.Compression / 8.0;
  if (Encoding.Quality < 0) return -1;
  const double level = 1 - Encoding.Quality / 10.0;
  return Type.Kind == TSoundKind::Mp3 ? std::min(level, 0.999) : level;
}

bool ApplyEncoding(SNDFILE* Sound, const TSoundType& Type, const TEncoding& Encoding, std::string& Reason) {
  double level = LevelOf(Type, Encoding);
  if (level < 0 || sf_command(Sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE) return true;
  Reason = Encoding.Compression >= 0 ? "the encoder refuses --compression " + std::to_string(Encoding.Compression)
                                     : "the encoder refuses --quality " + std::to_string(Encoding.Quality);
  return false;
}

// Opens an encoder on Io with Encoding applied; null with libsndfile's reason in Reason.
SNDFILE* OpenEncoder(TSoundIo& Io, const TSoundType& Type, const TPcmFormat& F, const TEncoding& Encoding,
                     std::string& Reason) {
  SF_VIRTUAL_IO table = TSoundIo::Table();
  SF_INFO info = InfoFor(Type, F);
  if (Type.Kind == TSoundKind::Flac && F.Bits == 32) {
    Reason = "FLAC holds 8, 16 or 24-bit samples";
    return nullptr;
  }
  SNDFILE* sound = sf_open_virtual(&table, SFM_WRITE, &info, &Io);
  if (sound == nullptr) {
    Reason = sf_strerror(nullptr);
    if (Reason.rfind("Error : ", 0) == 0) Reason.erase(0, 8);
    return nullptr;
  }
  if (!ApplyEncoding(sound, Type, Encoding, Reason)) {
    sf_close(sound);
    return nullptr;
  }
  double latency = PageLatencyMs;
  if (Type.Kind == TSoundKind::Opus) sf_command(sound, SFC_SET_OGG_PAGE_LATENCY_MS, &latency, sizeof latency);
  return sound;
}

class TEncodedOut : public TSoundOut {
 public:
  TEncodedOut(const TSoundTarget& Target, const TSoundType& Type, const TPcmFormat& F, const TEncoding& Encoding)
      : FIo(Target), FFormat(F) {
    std::string reason;
    FSound = OpenEncoder(FIo, Type, F, Encoding, reason);
    FIo.Flush();
    try {
      FIo.Raise();
    } catch (...) {
      if (FSound != nullptr) sf_close(FSound);
      throw;
    }
    if (FSound == nullptr) throw std::runtime_error(std::string("cannot write ") + Type.Title + ": " + reason);
  }
  ~TEncodedOut() override {
    if (FSound != nullptr) sf_close(FSound);
    FIo.Flush();
  }
  void Append(const uint8_t* Data, size_t Size) override {
    const size_t frames = Size / FFormat.Align();
    const sf_count_t written = FFormat.Float        ? WriteFloats(Data, frames)
                               : FFormat.Bits == 16 ? WriteShorts(Data, frames)
                                                    : WriteInts(Data, frames);
    FIo.WriteThrough();  // the header is whole now
    FIo.Raise();
    if (written != static_cast<sf_count_t>(frames))
      throw std::runtime_error(std::string("cannot encode: ") + sf_strerror(FSound));
    FDataSize += frames * FFormat.Align();
  }
  uint64_t DataSize() const override { return FDataSize; }
  void Close() override {
    const int error = sf_close(std::exchange(FSound, nullptr));
    FIo.Flush();
    FIo.Raise();
    if (error != 0) throw std::runtime_error(std::string("cannot finish the file: ") + sf_error_number(error));
  }

 private:
  // 16-bit samples as they are (little-endian, as the machine's), the others widened.
  sf_count_t WriteShorts(const uint8_t* Data, size_t Frames) {
    static_assert(std::endian::native == std::endian::little);
    FShorts.resize(Frames * FFormat.Channels);
    std::memcpy(FShorts.data(), Data, FShorts.size() * sizeof(int16_t));
    return sf_writef_short(FSound, FShorts.data(), static_cast<sf_count_t>(Frames));
  }
  // Float samples as they are, for the encoders that take them.
  sf_count_t WriteFloats(const uint8_t* Data, size_t Frames) {
    FFloats.resize(Frames * FFormat.Channels);
    std::memcpy(FFloats.data(), Data, FFloats.size() * sizeof(float));
    return sf_writef_float(FSound, FFloats.data(), static_cast<sf_count_t>(Frames));
  }
  sf_count_t WriteInts(const uint8_t* Data, size_t Frames) {
    FInts.resize(Frames * FFormat.Channels);
    PcmToInt(Data, FInts.size(), FFormat.Bits, FInts.data());
    return sf_writef_int(FSound, FInts.data(), static_cast<sf_count_t>(Frames));
  }
  TSoundIo FIo;
  TPcmFormat FFormat;
  SNDFILE* FSound = nullptr;
  std::vector<int32_t> FInts;
  std::vector<int16_t> FShorts;
  std::vector<float> FFloats;
  uint64_t FDataSize = 0;
};

// Whether libsndfile lists Format among its major formats (Count, Get: the commands for those)
// or its subtypes: it lists only what it was built with.
bool Listed(int Count, int Get, int Format) {
  int count = 0;
  sf_command(nullptr, Count, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, Get, &info, sizeof info) == 0 && info.format == Format) return true;
  }
  return false;
}

bool ListsKind(TSoundKind Kind) {
  if (Kind == TSoundKind::Wav) return true;
  const int format = ContainerOf(Kind);
  const int subtype = format & SF_FORMAT_SUBMASK;
  return Listed(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, format & SF_FORMAT_TYPEMASK) &&
         (subtype == 0 || Listed(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE, subtype));
}

}  // namespace

bool EncodedTypesBuilt() { return true; }

// Asked of libsndfile once: every start names the types in its help.
bool KindBuilt(TSoundKind Kind) {
  static const std::array<bool, 5> built{ListsKind(TSoundKind::Wav), ListsKind(TSoundKind::Flac),
                                         ListsKind(TSoundKind::Vorbis), ListsKind(TSoundKind::Opus),
                                         ListsKind(TSoundKind::Mp3)};
  return built[static_cast<size_t>(Kind)];
}

std::unique_ptr<TSoundOut> OpenEncodedOut(const TSoundTarget& Target, const TSoundType& Type, const TPcmFormat& Format,
                                          const TEncoding& Encoding) {
  return std::make_unique<TEncodedOut>(Target, Type, Format, Encoding);
}

void CheckEncodedFormat(const TSoundType& Type, const TPcmFormat& Format, const TEncoding& Encoding) {
  TSoundTarget nowhere;
  nowhere.Sink = [](const void*, size_t) {};
  TSoundIo discard(nowhere);
  std::string reason;
  SNDFILE* sound = OpenEncoder(discard, Type, Format, Encoding, reason);
  if (sound == nullptr)
    throw ESoundError(seUsage, std::string(Type.Title) + " at " + Format.Text() + ": " + reason);
  sf_close(sound);
}

}  // namespace tonvale::soundfile
