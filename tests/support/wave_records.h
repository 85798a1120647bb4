// SPDX-License-Identifier: MIT
#pragma once
// The waveform records' buffer and name fields as the tests use them: on Windows the records are
// the system's, whose buffer is a char* and whose names are WCHAR (UTF-16 there too).
#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::test {

using THeaderData = decltype(WAVEHDR::lpData);

// Data as a header's buffer pointer.
inline THeaderData DataPointer(void* Data) { return static_cast<THeaderData>(Data); }
// The bytes of a header's buffer.
inline const uint8_t* HeaderBytes(const WAVEHDR* Header) {
  return static_cast<const uint8_t*>(static_cast<const void*>(Header->lpData));
}
// A record's name as UTF-16 units.
template <typename TChar>
const char16_t* Units(const TChar* Name) {
  static_assert(sizeof(TChar) == sizeof(char16_t));
  return reinterpret_cast<const char16_t*>(Name);
}

}  // namespace tonvale::test
