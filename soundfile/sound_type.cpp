// SPDX-License-Identifier: MIT
// The file types and how a recording's is chosen.
#include "sound_type.h"

#include <algorithm>
#include <filesystem>

#include "sound_encoded.h"
#include "sound_error.h"
#include "tonvale/platform/text.h"

namespace tonvale::soundfile {
namespace {

const std::vector<TSoundType>& Types() {
  static const std::vector<TSoundType> types{
      {TSoundKind::Wav, "wav", "PCM WAV", {"wav"}, false, false},
      {TSoundKind::Flac, "flac", "FLAC", {"flac"}, true, false},
      {TSoundKind::Vorbis, "ogg", "Ogg Vorbis", {"ogg", "oga"}, false, true},
      {TSoundKind::Opus, "opus", "Ogg Opus", {"opus"}, false, true},
      {TSoundKind::Mp3, "mp3", "MP3", {"mp3"}, false, true},
  };
  return types;
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

const TSoundType* Find(const std::string& Name) {
  const std::string key = Lower(Name);
  for (const TSoundType& t : Types())
    if (key == t.Name || std::any_of(t.Extensions.begin(), t.Extensions.end(), [&](const char* e) { return key == e; }))
      return &t;
  return nullptr;
}

// The type File's name gives: its extension's, WAV without one; null for another extension.
const TSoundType* ByExtension(const std::string& File) {
  if (File == "-") return &WavType();
  const std::string extension = PathUtf8(Utf8Path(File).extension());
  return extension.size() <= 1 ? &WavType() : Find(extension.substr(1));
}

void CheckEncoding(const TSoundType& Type, const TEncoding& Encoding) {
  if (Encoding.Compression >= 0 && !Type.Compression)
    throw ESoundError(seUsage, std::string("--compression: only for flac; ") + Type.Name +
                                   (Type.Quality ? " takes --quality" : " takes neither"));
  if (Encoding.Quality >= 0 && !Type.Quality)
    throw ESoundError(seUsage, std::string("--quality: only for ogg, opus and mp3; ") + Type.Name +
                                   (Type.Compression ? " takes --compression" : " takes neither"));
}

}  // namespace

std::string NotBuiltReason(const TSoundType& Type) {
  return EncodedTypesBuilt() ? std::string("the libsndfile of this build has no ") + Type.Title + " codec"
                             : "this build was made without libsndfile; it writes and reads WAV only";
}

const TSoundType& TypeOf(TSoundKind Kind) {
  return *std::find_if(Types().begin(), Types().end(), [&](const TSoundType& t) { return t.Kind == Kind; });
}

const TSoundType& WavType() { return Types().front(); }

std::string TypeNames() {
  std::string text;
  for (const TSoundType& t : Types())
    if (KindBuilt(t.Kind))
      for (const char* e : t.Extensions) text += (text.empty() ? "" : ", ") + std::string(e);
  return text;
}

std::string TypeTitles() {
  std::vector<std::string> titles;
  for (const TSoundType& t : Types())
    if (KindBuilt(t.Kind)) titles.push_back(t.Kind == TSoundKind::Wav ? "WAV" : t.Title);
  std::string text = titles.front();
  for (size_t i = 1; i < titles.size(); ++i) text += (i + 1 == titles.size() ? " and " : ", ") + titles[i];
  return text;
}

const TSoundType& ChooseType(const std::string& File, const std::string& Type, const TEncoding& Encoding) {
  const TSoundType* type = Type.empty() ? ByExtension(File) : Find(Type);
  if (type == nullptr && !Type.empty())
    throw ESoundError(seUsage, "--type: no type \"" + Type + "\"; the types are: " + TypeNames());
  if (type == nullptr)
    throw ESoundError(seUsage, File + ": no type has the extension \"" +
                                   PathUtf8(Utf8Path(File).extension()) +
                                   "\"; the types are: " + TypeNames() + " (or give --type)");
  CheckEncoding(*type, Encoding);
  if (!KindBuilt(type->Kind)) throw ESoundError(seUsage, std::string(type->Title) + ": " + NotBuiltReason(*type));
  return *type;
}

}  // namespace tonvale::soundfile
