// SPDX-License-Identifier: MIT
#include "recording_file.h"

#include "tonvale/audio.h"
#include "tonvale/platform/filestream.h"

namespace tonvale {

namespace {

[[noreturn]] void Refuse(const std::string& FileName, const std::string& Reason) {
  RaiseAudioError(0, std::string(RefusedFileText) + "\n" + FileName + "\n" + Reason);
}

void ReadWave(const std::string& FileName, TStoredFormat& Format, std::vector<uint8_t>& Data) {
  TWaveReader reader(FileName);
  const TWaveInfo& info = reader.Info();
  std::vector<uint8_t> data(static_cast<size_t>(info.DataSize));
  data.resize(reader.Read(data.data(), data.size()));
  for (uint8_t more[65536]; const size_t got = reader.Read(more, sizeof more);)
    data.insert(data.end(), more, more + got);
  Format = {true, info.SamplesPerSecond, info.BitsPerSample, info.Channels, info.SampleType};
  Data = std::move(data);
}

}  // namespace

void ReadRecordingFile(const std::string& FileName, TStoredFormat& Format, std::vector<uint8_t>& Data) {
  try {
    ReadWave(FileName, Format, Data);
  } catch (const EWaveFileError& error) {
    Refuse(FileName, error.Reason);
  }
}

void WriteRecordingFile(const std::string& FileName, const TStoredFormat& Format, const std::vector<uint8_t>& Data) {
  if (Format.SampleType != stFloat) {
    SaveWave(FileName, Format.SamplesPerSecond, Format.BitsPerSample, Format.Channels, Data);
    return;
  }
  TFileReplacement file(FileName);
  TWaveWriter writer(file.Stream(), Format.SamplesPerSecond, Format.BitsPerSample, Format.Channels, stFloat);
  writer.Append(Data);
  writer.Close();
  file.Commit();
}

}  // namespace tonvale
