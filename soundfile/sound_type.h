// SPDX-License-Identifier: MIT
#pragma once
// The kinds of file tonvale-cli records into and plays: chosen by the file name's extension, or
// by --type for standard output and for a name without one. WAV is the components' own format;
// the others are written and read through libsndfile, in a build that has it.
#include <string>
#include <vector>

namespace tonvale::soundfile {

enum class TSoundKind { Wav, Flac, Vorbis, Opus, Mp3 };

struct TSoundType {
  TSoundKind Kind;
  const char* Name;                     // as --type takes it
  const char* Title;                    // as messages show it
  std::vector<const char*> Extensions;  // the first is the one a type is known by
  bool Compression;                     // takes --compression (FLAC's levels, 0 to 8)
  bool Quality;                         // takes --quality (0 to 10, 10 the best)
};

// What --compression and --quality asked for; -1: the encoder's default.
struct TEncoding {
  int Compression = -1;
  int Quality = -1;
};

// The type of a recording into File: Type when given (a name or an extension, any case), else
// File's extension, else WAV. Raises ESoundError(seUsage) naming the types for a type or an
// extension that is none of them, and for --compression or --quality where the type takes none.
const TSoundType& ChooseType(const std::string& File, const std::string& Type, const TEncoding& Encoding);
const TSoundType& WavType();
const TSoundType& TypeOf(TSoundKind Kind);
// Whether this build writes and reads the encoded types (it has libsndfile); without it a type
// other than WAV is refused with a reason that says so.
bool EncodedTypesBuilt();
// Why this build refuses Type, where it does (without libsndfile, or without the type's codec).
std::string NotBuiltReason(const TSoundType& Type);
// "wav, flac, ogg, oga, opus, mp3": the extensions of the types this build has.
std::string TypeNames();
// "WAV, FLAC, Ogg Vorbis, Ogg Opus and MP3": the types this build has.
std::string TypeTitles();

}  // namespace tonvale::soundfile
