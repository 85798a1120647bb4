// SPDX-License-Identifier: MIT
// A build without libsndfile: WAV only. The encoded types are still known by name and by their
// first bytes, so that such a file is refused with a reason rather than read as a damaged WAV.
#include <stdexcept>

#include "sound_encoded.h"

namespace tonvale::soundfile {
namespace {

[[noreturn]] void RaiseNotBuilt(int Code, const std::string& What) {
  throw ESoundError(Code, What + ": " + NotBuiltReason(WavType()));
}

}  // namespace

bool EncodedTypesBuilt() { return false; }

bool KindBuilt(TSoundKind Kind) { return Kind == TSoundKind::Wav; }

std::unique_ptr<TSoundOut> OpenEncodedOut(const TSoundTarget&, const TSoundType& Type, const TPcmFormat&,
                                          const TEncoding&) {
  RaiseNotBuilt(seUsage, Type.Title);
}

void CheckEncodedFormat(const TSoundType& Type, const TPcmFormat&, const TEncoding&) {
  RaiseNotBuilt(seUsage, Type.Title);
}

TSoundIn::TSoundIn(const std::string& File) : FFile(File) {
  const char* kind = EncodedKindOf(File);
  RaiseNotBuilt(seRejected, File + " (" + (kind != nullptr ? kind : "not WAV") + ")");
}

TSoundIn::~TSoundIn() = default;

size_t TSoundIn::Read(uint8_t*, size_t) { return 0; }

}  // namespace tonvale::soundfile
