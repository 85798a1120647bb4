// SPDX-License-Identifier: MIT
// The library's header before <windows.h>.
#include "tonvale/audio.h"
#include "tonvale/virtual_driver.h"

#include <windows.h>

// A header of the library's handed to the system.
MMRESULT WriteLibraryHeader(::HWAVEOUT WaveOut, tonvale::WAVEHDR* Header) {
  return ::waveOutWrite(WaveOut, Header, sizeof(tonvale::WAVEHDR));
}
