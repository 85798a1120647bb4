// SPDX-License-Identifier: MIT
#pragma once
// A recording's samples into a file or stream of its type, and an encoded file's samples back:
// WAV through TWaveWriter, the other types through libsndfile. Samples are the device's PCM
// bytes; libsndfile takes them as 32-bit integers (a float format would go to it as floats).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pcm_format.h"
#include "sound_error.h"
#include "sound_type.h"
#include "tonvale/audio.h"

struct sf_private_tag;

namespace tonvale::soundfile {
class TSoundIo;
}

namespace tonvale::soundfile {

// PCM samples (8-bit unsigned, 16, 24 or 32-bit signed little-endian) to and from integers that
// use the whole 32 bits, as libsndfile takes them.
void PcmToInt(const uint8_t* Data, size_t Count, uint16_t Bits, int32_t* Out);
void IntToPcm(const int32_t* In, size_t Count, uint16_t Bits, uint8_t* Out);

// Where a recording's samples go, file or stream, in its type.
class TSoundOut {
 public:
  virtual ~TSoundOut() = default;
  // Appends whole samples; raises a write error with every sample appended before kept.
  virtual void Append(const uint8_t* Data, size_t Size) = 0;
  virtual uint64_t DataSize() const = 0;  // PCM bytes appended
  // Finishes the file (an encoded one's header gets its length) and puts it on the disk.
  virtual void Close() = 0;
};

// Where the bytes of a recording go: a file (its stream stays the caller's) or a sink that
// takes them front to back.
struct TSoundTarget {
  TFileStream* Stream = nullptr;
  TWaveWriter::TSink Sink;
};

// A recording of Type into Target. Total: the PCM bytes a stream is to hold (UINT64_MAX: not
// known), which a WAV stream's header gives.
std::unique_ptr<TSoundOut> OpenSoundOut(const TSoundTarget& Target, const TSoundType& Type, const TPcmFormat& Format,
                                        const TEncoding& Encoding, uint64_t Total);
// Raises ESoundError(seUsage) with the encoder's reason where Type cannot hold Format (a rate
// Opus or MP3 does not take, 32-bit FLAC), before any file is touched.
void CheckEncodable(const TSoundType& Type, const TPcmFormat& Format, const TEncoding& Encoding);
// The most PCM bytes one file of Type holds.
uint64_t MaxFileData(const TSoundType& Type);

// Whether File is a regular file that begins as an encoded one (FLAC, Ogg, MP3) rather than WAV.
bool IsEncodedFile(const std::string& File);
// What an encoded File is, from its first bytes: "FLAC", "Ogg" or "MP3"; null for any other file.
const char* EncodedKindOf(const std::string& File);

// An encoded file read through libsndfile, as PCM samples of Format: the file's own bits for
// FLAC, 16-bit for a lossy codec.
class TSoundIn {
 public:
  // Raises ESoundError(seRejected) naming File and libsndfile's reason (in a build without
  // libsndfile: that it reads WAV only).
  explicit TSoundIn(const std::string& File);
  ~TSoundIn();
  TSoundIn(const TSoundIn&) = delete;
  TSoundIn& operator=(const TSoundIn&) = delete;
  const TPcmFormat& Format() const { return FFormat; }
  const char* Title() const { return FTitle; }  // "FLAC", "Ogg Opus", ...
  // Samples in all; -1 where the header does not say (a FLAC recording that was killed).
  int64_t Samples() const { return FSamples; }
  // Up to Count bytes of whole samples; 0 at the end. A file that turns out damaged raises
  // ESoundError(seRejected) once the samples before the damage are read.
  size_t Read(uint8_t* Buffer, size_t Count);

 private:
  std::string FFile;
  std::unique_ptr<TFileStream> FStream;
  std::unique_ptr<TSoundIo> FIo;
  sf_private_tag* FSound = nullptr;
  TPcmFormat FFormat;
  const char* FTitle = "";
  int64_t FSamples = -1;
  std::vector<int32_t> FInts;
};

}  // namespace tonvale::soundfile
