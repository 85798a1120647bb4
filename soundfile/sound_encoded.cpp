// SPDX-License-Identifier: MIT
// The encoded types through libsndfile on our own I/O, so that a file is written through the
// recording's TFileStream and a stream goes out front to back.
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "sound_encoded.h"

namespace tonvale::soundfile {
namespace {

// libsndfile's I/O on a file's stream or on a sink. A stream cannot go back: what the encoder
// rewrites there (a FLAC header's length, once known) is dropped, the rest goes out in order.
// No exception crosses libsndfile: the first is kept and raised once it returns.
class TSoundIo {
 public:
  explicit TSoundIo(const TSoundTarget& Target) : FTarget(Target) {}
  static SF_VIRTUAL_IO Table() { return {Length, Seek, Read, Write, Tell}; }
  // Raises the error an I/O call kept, if any.
  // Raises the error an I/O call kept, if any; a file's write error names the file.
  void Raise() {
    if (!FError) return;
    try {
      std::rethrow_exception(std::exchange(FError, nullptr));
    } catch (const EWriteStreamError& error) {
      if (FTarget.Stream == nullptr) throw;
      throw EWriteStreamError::ForFile(FTarget.Stream->FileName(), error.SystemError);
    }
  }

 private:
  static TSoundIo& Of(void* Self) { return *static_cast<TSoundIo*>(Self); }
  template <class TStep>
  static sf_count_t Guard(void* Self, sf_count_t Failed, TStep Step) {
    try {
      return Step(Of(Self));
    } catch (...) {
      if (!Of(Self).FError) Of(Self).FError = std::current_exception();
      return Failed;
    }
  }
  static sf_count_t Length(void* Self) {
    return Guard(Self, -1, [](TSoundIo& Io) { return Io.FTarget.Stream ? Io.FTarget.Stream->Size() : Io.FSent; });
  }
  static sf_count_t Tell(void* Self) {
    return Guard(Self, -1, [](TSoundIo& Io) { return Io.FTarget.Stream ? Io.FTarget.Stream->Position() : Io.FAt; });
  }
  static sf_count_t Seek(sf_count_t Offset, int Whence, void* Self) {
    return Guard(Self, -1, [&](TSoundIo& Io) { return Io.MoveTo(Offset, Whence); });
  }
  static sf_count_t Read(void* Data, sf_count_t Count, void* Self) {
    return Guard(Self, 0, [&](TSoundIo& Io) -> sf_count_t {
      return Io.FTarget.Stream ? static_cast<sf_count_t>(Io.FTarget.Stream->Read(Data, static_cast<size_t>(Count))) : 0;
    });
  }
  static sf_count_t Write(const void* Data, sf_count_t Count, void* Self) {
    return Guard(Self, 0, [&](TSoundIo& Io) {
      Io.Put(static_cast<const uint8_t*>(Data), static_cast<size_t>(Count));
      return Count;
    });
  }
  sf_count_t MoveTo(sf_count_t Offset, int Whence) {
    const sf_count_t here = FTarget.Stream ? FTarget.Stream->Position() : FAt;
    const sf_count_t end = FTarget.Stream ? FTarget.Stream->Size() : FSent;
    const sf_count_t to = Offset + (Whence == SEEK_CUR ? here : Whence == SEEK_END ? end : 0);
    if (FTarget.Stream) return FTarget.Stream->Seek(to - here);
    FAt = to;
    return to;
  }
  void Put(const uint8_t* Data, size_t Count) {
    if (FTarget.Stream) return PutInFile(Data, Count);
    const sf_count_t end = FAt + static_cast<sf_count_t>(Count);
    if (end > FSent) {
      const size_t skip = FAt < FSent ? static_cast<size_t>(FSent - FAt) : 0;
      FTarget.Sink(Data + skip, Count - skip);
      FSent = end;
    }
    FAt = end;
  }
  // The encoder writes a frame or page at a time: one that fails is cut off again, so that the
  // file ends with a whole one.
  void PutInFile(const uint8_t* Data, size_t Count) {
    const int64_t before = FTarget.Stream->Position();
    try {
      FTarget.Stream->WriteBuffer(Data, Count);
    } catch (const EWriteStreamError&) {
      try {
        FTarget.Stream->SetSize(before);
        FTarget.Stream->Seek(before - FTarget.Stream->Position());
      } catch (const EStreamError&) {
      }
      throw;
    }
  }
  TSoundTarget FTarget;
  sf_count_t FAt = 0, FSent = 0;  // a stream's: where libsndfile is, and how far the sink took it
  std::exception_ptr FError;
};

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
    FIo.Raise();
    if (FSound == nullptr) throw std::runtime_error(std::string("cannot write ") + Type.Title + ": " + reason);
  }
  ~TEncodedOut() override {
    if (FSound != nullptr) sf_close(FSound);
  }
  void Append(const uint8_t* Data, size_t Size) override {
    const size_t frames = Size / FFormat.Align();
    const sf_count_t written = FFormat.Float        ? WriteFloats(Data, frames)
                               : FFormat.Bits == 16 ? WriteShorts(Data, frames)
                                                    : WriteInts(Data, frames);
    FIo.Raise();
    if (written != static_cast<sf_count_t>(frames))
      throw std::runtime_error(std::string("cannot encode: ") + sf_strerror(FSound));
    FDataSize += frames * FFormat.Align();
  }
  uint64_t DataSize() const override { return FDataSize; }
  void Close() override {
    const int error = sf_close(std::exchange(FSound, nullptr));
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

}  // namespace

bool EncodedTypesBuilt() { return true; }

void CheckTypeBuilt(const TSoundType&) {}

std::unique_ptr<TSoundOut> OpenEncodedOut(const TSoundTarget& Target, const TSoundType& Type, const TPcmFormat& Format,
                                          const TEncoding& Encoding) {
  return std::make_unique<TEncodedOut>(Target, Type, Format, Encoding);
}

void CheckEncodedFormat(const TSoundType& Type, const TPcmFormat& Format, const TEncoding& Encoding) {
  TSoundIo discard(TSoundTarget{nullptr, [](const void*, size_t) {}});
  std::string reason;
  SNDFILE* sound = OpenEncoder(discard, Type, Format, Encoding, reason);
  if (sound == nullptr)
    throw ESoundError(seUsage, std::string(Type.Title) + " at " + Format.Text() + ": " + reason);
  sf_close(sound);
}

}  // namespace tonvale::soundfile
