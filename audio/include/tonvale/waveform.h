#pragma once
// The waveform-audio interface: records, constants and the waveOut.../waveIn... functions.
// The functions validate their arguments once and delegate to the active driver (wave_driver.h).
#include <cstdint>

#include "tonvale/platform/kernel.h"
#include "tonvale/platform/export.h"

namespace tonvale {

using MMRESULT = uint32_t;
using HWAVEOUT = intptr_t;  // pointer-sized; 0 is no device
using HWAVEIN = intptr_t;

constexpr int32_t WAVE_MAPPER = -1;

// Result codes: the general ones from 1, the wave-specific ones from 32.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
constexpr MMRESULT MMSYSERR_BADDB = 14;
constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
constexpr MMRESULT MMSYSERR_READERROR = 16;
constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
constexpr MMRESULT MMSYSERR_MOREDATA = 21;
constexpr MMRESULT MMSYSERR_LASTERROR = 21;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;
constexpr MMRESULT WAVERR_LASTERROR = 35;

constexpr uint32_t MAXERRORLENGTH = 256;
constexpr uint32_t MAXPNAMELEN = 32;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

// Header flags. WHDR_DONE and dwBytesRecorded are stored by the device's thread with release
// order; read them with acquire order (std::atomic_ref) while the header is queued.
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_BEGINLOOP = 0x04;
constexpr uint32_t WHDR_ENDLOOP = 0x08;
constexpr uint32_t WHDR_INQUEUE = 0x10;

struct WAVEHDR {
  void* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

// Time formats of MMTIME.wType.
constexpr uint32_t TIME_MS = 0x01;
constexpr uint32_t TIME_SAMPLES = 0x02;
constexpr uint32_t TIME_BYTES = 0x04;
constexpr uint32_t TIME_SMPTE = 0x08;
constexpr uint32_t TIME_MIDI = 0x10;
constexpr uint32_t TIME_TICKS = 0x20;

struct MMTIME {
  uint32_t wType;
  union {
    uint32_t ms;
    uint32_t sample;
    uint32_t cb;
    uint32_t ticks;
    struct {
      uint8_t hour;
      uint8_t min;
      uint8_t sec;
      uint8_t frame;
      uint8_t fps;
      uint8_t dummy;
      uint8_t pad[2];
    } smpte;
    struct {
      uint32_t songptrpos;
    } midi;
  } u;
};

// Standard formats of dwFormats: bit i of the 20 (11025, 22050, 44100, 48000, 96000 Hz) x
// (8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo).
constexpr uint32_t WAVE_FORMAT_1M08 = 0x00000001;
constexpr uint32_t WAVE_FORMAT_1S08 = 0x00000002;
constexpr uint32_t WAVE_FORMAT_1M16 = 0x00000004;
constexpr uint32_t WAVE_FORMAT_1S16 = 0x00000008;
constexpr uint32_t WAVE_FORMAT_2M08 = 0x00000010;
constexpr uint32_t WAVE_FORMAT_2S08 = 0x00000020;
constexpr uint32_t WAVE_FORMAT_2M16 = 0x00000040;
constexpr uint32_t WAVE_FORMAT_2S16 = 0x00000080;
constexpr uint32_t WAVE_FORMAT_4M08 = 0x00000100;
constexpr uint32_t WAVE_FORMAT_4S08 = 0x00000200;
constexpr uint32_t WAVE_FORMAT_4M16 = 0x00000400;
constexpr uint32_t WAVE_FORMAT_4S16 = 0x00000800;
constexpr uint32_t WAVE_FORMAT_48M08 = 0x00001000;
constexpr uint32_t WAVE_FORMAT_48S08 = 0x00002000;
constexpr uint32_t WAVE_FORMAT_48M16 = 0x00004000;
constexpr uint32_t WAVE_FORMAT_48S16 = 0x00008000;
constexpr uint32_t WAVE_FORMAT_96M08 = 0x00010000;
constexpr uint32_t WAVE_FORMAT_96S08 = 0x00020000;
constexpr uint32_t WAVE_FORMAT_96M16 = 0x00040000;
constexpr uint32_t WAVE_FORMAT_96S16 = 0x00080000;

// Optional output features of dwSupport.
constexpr uint32_t WAVECAPS_PITCH = 0x01;
constexpr uint32_t WAVECAPS_PLAYBACKRATE = 0x02;
constexpr uint32_t WAVECAPS_VOLUME = 0x04;
constexpr uint32_t WAVECAPS_LRVOLUME = 0x08;
constexpr uint32_t WAVECAPS_SYNC = 0x10;
constexpr uint32_t WAVECAPS_SAMPLEACCURATE = 0x20;
constexpr uint32_t WAVECAPS_DIRECTSOUND = 0x40;

struct WAVEOUTCAPSW {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char16_t szPname[MAXPNAMELEN];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
  uint32_t dwSupport;
};

struct WAVEINCAPSW {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char16_t szPname[MAXPNAMELEN];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
};

// waveOutOpen / waveInOpen flags.
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
constexpr uint32_t CALLBACK_TYPEMASK = 0x00070000;
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_EVENT = 0x00050000;

// Results of the checks every function makes before its driver sees the call:
// - a handle that is 0, unknown, closed or of the other family: MMSYSERR_INVALHANDLE;
// - a null pointer, a header or MMTIME smaller than its record, a capability record or text
//   buffer of size 0, a header without data: MMSYSERR_INVALPARAM;
// - a device number below -1 or not below the count: MMSYSERR_BADDEVICEID (-1 is the driver's
//   to answer, also when it lists no device);
// - a format that is not PCM with 8, 16, 24 or 32 bits, at least one channel and one sample per
//   second, nBlockAlign = nChannels * bits / 8 and nAvgBytesPerSec = rate * nBlockAlign:
//   WAVERR_BADFORMAT (cbSize is not read);
// - open flags other than CALLBACK_NULL/CALLBACK_EVENT and WAVE_FORMAT_QUERY: MMSYSERR_INVALFLAG;
//   CALLBACK_EVENT without an event: MMSYSERR_INVALPARAM;
// - submitting an unprepared header: WAVERR_UNPREPARED; submitting or unpreparing a queued one
//   (WHDR_INQUEUE), or closing while one is queued: WAVERR_STILLPLAYING.
// A handle is stored only when the open succeeds, and handles are never reused. Submitting clears
// WHDR_DONE, sets WHDR_INQUEUE and, for input, sets dwBytesRecorded to 0. A header must be
// unprepared before its memory is freed or reused for another header.
// Capability records get at most MAXPNAMELEN name units (NUL-ended when shorter) and no more
// bytes than the size given; error texts at most TextSize - 1 units and a NUL. An unknown result
// code has no text: the query answers MMSYSERR_BADERRNUM and writes an empty text.
// Every function may be called from any thread.

// Output.
TONVALE_API uint32_t waveOutGetNumDevs();
TONVALE_API MMRESULT waveOutGetDevCapsW(int32_t DeviceID, WAVEOUTCAPSW* Caps, uint32_t CapsSize);
TONVALE_API MMRESULT waveOutGetErrorTextW(MMRESULT Error, char16_t* Text, uint32_t TextSize);
TONVALE_API MMRESULT waveOutOpen(HWAVEOUT* WaveOut, int32_t DeviceID, const WAVEFORMATEX* Format, uintptr_t Callback,
                     uintptr_t Instance, uint32_t Flags);
TONVALE_API MMRESULT waveOutClose(HWAVEOUT WaveOut);
TONVALE_API MMRESULT waveOutPrepareHeader(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize);
TONVALE_API MMRESULT waveOutUnprepareHeader(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize);
TONVALE_API MMRESULT waveOutWrite(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize);
TONVALE_API MMRESULT waveOutPause(HWAVEOUT WaveOut);
TONVALE_API MMRESULT waveOutRestart(HWAVEOUT WaveOut);
TONVALE_API MMRESULT waveOutReset(HWAVEOUT WaveOut);
TONVALE_API MMRESULT waveOutBreakLoop(HWAVEOUT WaveOut);
TONVALE_API MMRESULT waveOutGetPosition(HWAVEOUT WaveOut, MMTIME* Time, uint32_t TimeSize);
TONVALE_API MMRESULT waveOutGetVolume(HWAVEOUT WaveOut, uint32_t* Volume);
TONVALE_API MMRESULT waveOutSetVolume(HWAVEOUT WaveOut, uint32_t Volume);
TONVALE_API MMRESULT waveOutGetPitch(HWAVEOUT WaveOut, uint32_t* Pitch);
TONVALE_API MMRESULT waveOutSetPitch(HWAVEOUT WaveOut, uint32_t Pitch);
TONVALE_API MMRESULT waveOutGetPlaybackRate(HWAVEOUT WaveOut, uint32_t* Rate);
TONVALE_API MMRESULT waveOutSetPlaybackRate(HWAVEOUT WaveOut, uint32_t Rate);

// Input.
TONVALE_API uint32_t waveInGetNumDevs();
TONVALE_API MMRESULT waveInGetDevCapsW(int32_t DeviceID, WAVEINCAPSW* Caps, uint32_t CapsSize);
TONVALE_API MMRESULT waveInGetErrorTextW(MMRESULT Error, char16_t* Text, uint32_t TextSize);
TONVALE_API MMRESULT waveInOpen(HWAVEIN* WaveIn, int32_t DeviceID, const WAVEFORMATEX* Format, uintptr_t Callback,
                    uintptr_t Instance, uint32_t Flags);
TONVALE_API MMRESULT waveInClose(HWAVEIN WaveIn);
TONVALE_API MMRESULT waveInPrepareHeader(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize);
TONVALE_API MMRESULT waveInUnprepareHeader(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize);
TONVALE_API MMRESULT waveInAddBuffer(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize);
TONVALE_API MMRESULT waveInStart(HWAVEIN WaveIn);
TONVALE_API MMRESULT waveInStop(HWAVEIN WaveIn);
TONVALE_API MMRESULT waveInReset(HWAVEIN WaveIn);
TONVALE_API MMRESULT waveInGetPosition(HWAVEIN WaveIn, MMTIME* Time, uint32_t TimeSize);

}  // namespace tonvale
