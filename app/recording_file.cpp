// SPDX-License-Identifier: MIT
#include "recording_file.h"

#include <cstdint>

#include "sound_file.h"
#include "tonvale/audio.h"
#include "tonvale/platform/filestream.h"

namespace tonvale {

using namespace soundfile;

namespace {

[[noreturn]] void Refuse(const std::string& FileName, const std::string& Reason) {
  RaiseAudioError(0, std::string(RefusedFileText) + "\n" + FileName + "\n" + Reason);
}

// Reads the rest of a file with Read into Data, a piece at a time.
template <class TRead>
void ReadAll(std::vector<uint8_t>& Data, size_t Piece, TRead&& Read) {
  std::vector<uint8_t> more(Piece);
  while (const size_t got = Read(more.data(), more.size())) Data.insert(Data.end(), more.begin(), more.begin() + got);
}

void ReadWave(const std::string& FileName, TStoredFormat& Format, std::vector<uint8_t>& Data) {
  TWaveReader reader(FileName);
  const TWaveInfo& info = reader.Info();
  std::vector<uint8_t> data(static_cast<size_t>(info.DataSize));
  data.resize(reader.Read(data.data(), data.size()));
  ReadAll(data, 65536, [&](uint8_t* To, size_t Count) { return reader.Read(To, Count); });
  Format = {true, info.SamplesPerSecond, info.BitsPerSample, info.Channels, info.SampleType};
  Data = std::move(data);
}

// FLAC, Ogg and MP3 through the sound-file layer: FLAC in its own bits, the lossy types as 16-bit.
void ReadEncoded(const std::string& FileName, TStoredFormat& Format, std::vector<uint8_t>& Data) {
  TSoundIn in(FileName);
  const TPcmFormat& f = in.Format();
  std::vector<uint8_t> data;
  if (in.Samples() > 0) data.reserve(static_cast<size_t>(in.Samples()) * f.Align());
  ReadAll(data, f.FileBlockSize(), [&](uint8_t* To, size_t Count) { return in.Read(To, Count); });
  Format = {true, f.Rate, f.Bits, f.Channels, stInteger};
  Data = std::move(data);
}

// The reason in a sound-file error's message, which begins with the file's name.
std::string ReasonOf(const ESoundError& Error, const std::string& FileName) {
  const std::string text = Error.what();
  return text.rfind(FileName + ": ", 0) == 0 ? text.substr(FileName.size() + 2) : text;
}

}  // namespace

void ReadRecordingFile(const std::string& FileName, TStoredFormat& Format, std::vector<uint8_t>& Data) {
  try {
    if (IsEncodedFile(FileName)) {
      ReadEncoded(FileName, Format, Data);
    } else {
      ReadWave(FileName, Format, Data);
    }
  } catch (const EWaveFileError& error) {
    Refuse(FileName, error.Reason);
  } catch (const ESoundError& error) {
    Refuse(FileName, ReasonOf(error, FileName));
  }
}

void WriteRecordingFile(const std::string& FileName, const TStoredFormat& Format, const std::vector<uint8_t>& Data) {
  const TSoundType& type = ChooseType(FileName, "", {});
  if (type.Kind == TSoundKind::Wav && Format.SampleType != stFloat) {
    SaveWave(FileName, Format.SamplesPerSecond, Format.BitsPerSample, Format.Channels, Data);
    return;
  }
  const TPcmFormat format{Format.SamplesPerSecond, Format.BitsPerSample, Format.Channels,
                          Format.SampleType == stFloat};
  CheckEncodable(type, format, {});
  TFileReplacement file(FileName);
  const std::unique_ptr<TSoundOut> out = OpenSoundOut({&file.Stream(), {}}, type, format, {}, UINT64_MAX);
  out->Append(Data.data(), Data.size() / format.Align() * format.Align());
  out->Close();
  file.Commit();
}

}  // namespace tonvale
