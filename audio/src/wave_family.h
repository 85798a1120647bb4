#pragma once
// Pieces of the player's and the recorder's family records (TWaveFamily) that differ only in the
// capability record they read.
#include <string>

#include "tonvale/audio.h"
#include "tonvale/platform/text.h"

namespace tonvale {

// The product name of a device's capability record, up to its first NUL.
template <typename TCaps, MMRESULT (*GetCaps)(int32_t, TCaps*, uint32_t)>
MMRESULT DeviceNameOf(int32_t Device, std::string& Name) {
  TCaps caps{};
  const MMRESULT result = GetCaps(Device, &caps, sizeof(caps));
  if (result == MMSYSERR_NOERROR) Name = Utf16ZToUtf8(caps.szPname, MAXPNAMELEN);
  return result;
}

}  // namespace tonvale
