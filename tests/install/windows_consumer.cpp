// SPDX-License-Identifier: MIT
// A Windows program of a library user: the system's header first, then the library's installed
// one, linked against tonvale.dll through its import library.
#include <windows.h>

#include <cstdio>

#include <tonvale/audio.h>

int main() {
  ::WAVEHDR header{};  // the system's record, as the library's functions take it
  std::printf("%u output devices, header of %u bytes\n", tonvale::waveOutGetNumDevs(),
              static_cast<unsigned>(sizeof header));
  return 0;
}
