// SPDX-License-Identifier: MIT
#pragma once
// The encoded types (every type but WAV): through libsndfile (sound_encoded.cpp), or refused in a
// build without it (sound_wav_only.cpp).
#include "sound_file.h"

namespace tonvale::soundfile {

// Whether this build writes and reads files of Kind (WAV always; the others where libsndfile is
// built in and has the codec).
bool KindBuilt(TSoundKind Kind);
std::unique_ptr<TSoundOut> OpenEncodedOut(const TSoundTarget& Target, const TSoundType& Type, const TPcmFormat& Format,
                                          const TEncoding& Encoding);
// CheckEncodable for a type other than WAV.
void CheckEncodedFormat(const TSoundType& Type, const TPcmFormat& Format, const TEncoding& Encoding);

}  // namespace tonvale::soundfile
