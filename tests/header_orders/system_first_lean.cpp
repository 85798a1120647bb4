// SPDX-License-Identifier: MIT
// <windows.h> without its multimedia part before the library's header, which brings it in.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tonvale/audio.h"

// The system's waveform calls and the library's side by side.
MMRESULT CloseBoth(tonvale::HWAVEOUT Ours, ::HWAVEOUT Theirs) {
  const MMRESULT ours = tonvale::waveOutClose(Ours);
  return ours != MMSYSERR_NOERROR ? ours : ::waveOutClose(Theirs);
}
