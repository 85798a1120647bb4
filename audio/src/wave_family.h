// SPDX-License-Identifier: MIT
#pragma once
// The family record of waveform calls that the player (output) and the recorder (input) plug
// into the component they share, and the pieces of it that differ only in the capability record
// they read.
#include <string>

#include "tonvale/audio.h"
#include "tonvale/platform/text.h"

namespace tonvale {

struct TWaveFamily {
  const char* ClosedMessage;  // raised by CheckOpened
  const char* OpenedMessage;  // raised by CheckClosed
  TErrorTextQuery ErrorText;
  uint32_t (*NumDevs)();
  // The product name of a device's capability record, up to its first NUL.
  MMRESULT (*DeviceName)(int32_t Device, std::string& Name);
  // The driver's full name of a device; empty for one that is not there.
  std::string (*FullName)(int32_t Device);
  MMRESULT (*Open)(intptr_t* Handle, int32_t Device, const WAVEFORMATEX* Format, uintptr_t Callback,
                   uintptr_t Instance, uint32_t Flags);
  MMRESULT (*Close)(intptr_t Handle);
  MMRESULT (*Prepare)(intptr_t Handle, WAVEHDR* Header, uint32_t HeaderSize);
  MMRESULT (*Unprepare)(intptr_t Handle, WAVEHDR* Header, uint32_t HeaderSize);
  MMRESULT (*Submit)(intptr_t Handle, WAVEHDR* Header, uint32_t HeaderSize);
  // Stops the device and marks every queued buffer done.
  MMRESULT (*Reset)(intptr_t Handle);
  MMRESULT (*GetPosition)(intptr_t Handle, MMTIME* Time, uint32_t TimeSize);
  MMRESULT (*GetPosition64)(intptr_t Handle, TWavePosition* Position);
  MMRESULT (*GetLatency)(intptr_t Handle, TWaveLatency* Latency);
  // The driver's own words for a device's last failure (handle 0: the calling thread's last
  // failed open).
  std::string (*NativeError)(intptr_t Handle);
  MMRESULT (*XrunStats)(intptr_t Handle, TWaveXrunStats* Stats);
  // True: a released buffer reports dwBytesRecorded; false: the length that was supplied.
  bool ReportsRecorded;
};

// The product name of a device's capability record, up to its first NUL.
template <typename TCaps, MMRESULT (*GetCaps)(int32_t, TCaps*, uint32_t)>
MMRESULT DeviceNameOf(int32_t Device, std::string& Name) {
  TCaps caps{};
  const MMRESULT result = GetCaps(Device, &caps, sizeof(caps));
  if (result == MMSYSERR_NOERROR) Name = Utf16ZToUtf8(caps.szPname, MAXPNAMELEN);
  return result;
}

}  // namespace tonvale
