// SPDX-License-Identifier: MIT
// <windows.h> before the library's header: the library takes the system's records and constants.
#include <windows.h>
#include <mmsystem.h>

#include <type_traits>

#include "tonvale/audio.h"

static_assert(std::is_same_v<tonvale::WAVEHDR, ::WAVEHDR>);
static_assert(std::is_same_v<tonvale::WAVEFORMATEX, ::WAVEFORMATEX>);
static_assert(std::is_same_v<tonvale::MMTIME, ::MMTIME>);
static_assert(std::is_same_v<tonvale::WAVEOUTCAPSW, ::WAVEOUTCAPSW>);

// A header of the system's handed to the library.
MMRESULT PrepareSystemHeader(tonvale::HWAVEOUT WaveOut, ::WAVEHDR* Header) {
  return tonvale::waveOutPrepareHeader(WaveOut, Header, sizeof(::WAVEHDR));
}
