// SPDX-License-Identifier: MIT
// A recording's file or stream: WAV through TWaveWriter, the encoded types through the encoder
// this build has (sound_encoded.h).
#include <optional>

#include "sound_encoded.h"

namespace tonvale::soundfile {
namespace {

class TWaveOut : public TSoundOut {
 public:
  TWaveOut(const TSoundTarget& Target, const TPcmFormat& F, uint64_t Total) {
    const TSampleType type = F.Float ? stFloat : stInteger;
    if (Target.Stream != nullptr) {
      FWriter.emplace(*Target.Stream, F.Rate, F.Bits, F.Channels, type);
    } else {
      FWriter.emplace(Target.Sink, F.Rate, F.Bits, F.Channels, Total, type);
    }
  }
  void Append(const uint8_t* Data, size_t Size) override { FWriter->Append(Data, Size); }
  uint64_t DataSize() const override { return FWriter->DataSize(); }
  void Close() override { FWriter->Close(); }

 private:
  std::optional<TWaveWriter> FWriter;
};

}  // namespace

std::unique_ptr<TSoundOut> OpenSoundOut(const TSoundTarget& Target, const TSoundType& Type, const TPcmFormat& Format,
                                        const TEncoding& Encoding, uint64_t Total) {
  if (Type.Kind == TSoundKind::Wav) return std::make_unique<TWaveOut>(Target, Format, Total);
  return OpenEncodedOut(Target, Type, Format, Encoding);
}

void CheckEncodable(const TSoundType& Type, const TPcmFormat& Format, const TEncoding& Encoding) {
  if (Type.Kind != TSoundKind::Wav) CheckEncodedFormat(Type, Format, Encoding);
}

uint64_t MaxFileData(const TSoundType& Type) { return Type.Kind == TSoundKind::Wav ? MaxWaveDataSize : UINT64_MAX / 2; }

}  // namespace tonvale::soundfile
