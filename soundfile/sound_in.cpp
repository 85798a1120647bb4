// SPDX-License-Identifier: MIT
// An encoded file read back through libsndfile, on the platform's file stream (a UTF-8 name on
// every system; libsndfile's own open takes the ANSI code page on Windows).
#include <sndfile.h>

#include "sound_encoded.h"
#include "sound_io.h"

namespace tonvale::soundfile {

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

// What the stream raised while libsndfile read, as the file's refusal.
void RaiseRead(TSoundIo& Io, const std::string& File) {
  try {
    Io.Raise();
  } catch (const std::exception& error) {
    throw ESoundError(seRejected, File + ": " + error.what());
  }
}

// libsndfile's reason for a file it cannot open, or, for one of a type this build lacks, that.
std::string NotReadReason(const std::string& File, const std::string& Reason) {
  const char* found = EncodedKindOf(File);
  const std::string kind = found != nullptr ? found : "";
  const TSoundKind of = kind == "FLAC" ? TSoundKind::Flac : TSoundKind::Mp3;
  if ((kind == "FLAC" || kind == "MP3") && !KindBuilt(of)) return kind + ": " + NotBuiltReason(TypeOf(of));
  return Reason;
}

}  // namespace

TSoundIn::TSoundIn(const std::string& File) : FFile(File) {
  try {
    FStream = std::make_unique<TFileStream>(File, TFileStream::TMode::OpenReadUnlocked);
  } catch (const EStreamError& error) {
    throw ESoundError(seRejected, error.what());
  }
  FIo = std::make_unique<TSoundIo>(TSoundTarget{FStream.get(), {}});
  SF_VIRTUAL_IO table = TSoundIo::Table();
  SF_INFO info{};
  FSound = sf_open_virtual(&table, SFM_READ, &info, FIo.get());
  try {
    RaiseRead(*FIo, File);
  } catch (...) {
    if (FSound != nullptr) sf_close(FSound);  // the destructor does not run for a constructor that raises
    throw;
  }
  if (FSound == nullptr) throw ESoundError(seRejected, File + ": " + NotReadReason(File, sf_strerror(nullptr)));
  FFormat = {static_cast<uint32_t>(info.samplerate), BitsOf(info.format), static_cast<uint16_t>(info.channels)};
  FTitle = TitleOf(info.format);
  if (info.frames != SF_COUNT_MAX) FSamples = info.frames;
}

TSoundIn::~TSoundIn() { sf_close(FSound); }

size_t TSoundIn::Read(uint8_t* Buffer, size_t Count) {
  const size_t frames = Count / FFormat.Align();
  FInts.resize(frames * FFormat.Channels);
  const sf_count_t got = sf_readf_int(FSound, FInts.data(), static_cast<sf_count_t>(frames));
  RaiseRead(*FIo, FFile);
  if (got <= 0 && sf_error(FSound) != SF_ERR_NO_ERROR)
    throw ESoundError(seRejected, FFile + ": " + sf_strerror(FSound) + " (damaged or cut short)");
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  IntToPcm(FInts.data(), n * FFormat.Channels, FFormat.Bits, Buffer);
  return n * FFormat.Align();
}

}  // namespace tonvale::soundfile
