// SPDX-License-Identifier: MIT
#pragma once
// The system's waveOut... and waveIn... calls behind one table, so that one stream class serves
// both directions. A handle is the system's HWAVEOUT or HWAVEIN as a pointer.
#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "tonvale/wave_driver.h"

namespace tonvale::winmm {

struct TWinmmFamily {
  TWaveDirection Direction;
  UINT (*Count)();
  MMRESULT (*Caps)(UINT Device, TWaveDeviceCaps& Caps);
  // Handle null: only asks whether the format would be taken (WAVE_FORMAT_QUERY).
  MMRESULT (*Open)(void** Handle, UINT Device, const WAVEFORMATEX* Format, ::HANDLE Event);
  MMRESULT (*Close)(void* Handle);
  MMRESULT (*Prepare)(void* Handle, WAVEHDR* Header);
  MMRESULT (*Unprepare)(void* Handle, WAVEHDR* Header);
  // waveOutWrite or waveInAddBuffer.
  MMRESULT (*Submit)(void* Handle, WAVEHDR* Header);
  MMRESULT (*Reset)(void* Handle);
  MMRESULT (*Position)(void* Handle, MMTIME* Time);
  MMRESULT (*ErrorText)(MMRESULT Code, wchar_t* Text, UINT Size);
  // waveOutMessage or waveInMessage to a device number (WAVE_MAPPER: the mapper).
  MMRESULT (*Message)(UINT Device, UINT Message, DWORD_PTR First, DWORD_PTR Second);
};

extern const TWinmmFamily kOutput;
extern const TWinmmFamily kInput;
const TWinmmFamily& FamilyOf(TWaveDirection Direction);

// The system's device number for ours (-1: the mapper).
inline UINT SystemDevice(int32_t Device) { return Device < 0 ? WAVE_MAPPER : static_cast<UINT>(Device); }

// "waveOutWrite: <the system's text for Code>".
std::string NativeText(const TWinmmFamily& Family, const char* Call, MMRESULT Code);

}  // namespace tonvale::winmm
