// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// The waveform-audio interface: records, constants and the waveOut.../waveIn... functions.
/// The functions validate their arguments once and delegate to the active driver (wave_driver.h).
/// On Windows the records and constants are the system's own (<mmsystem.h>, the same layout and
/// values), so that a program may hand a WAVEHDR or a WAVEFORMATEX of either to the other.
#include <cstdint>

#include "tonvale/platform/kernel.h"
#include "tonvale/platform/export.h"
#ifdef _WIN32
#include <mmsystem.h>
#include <mmreg.h>  // the float and extensible formats
#endif

namespace tonvale {

#ifdef _WIN32
using ::MMRESULT;
using ::WAVEFORMATEX;
using ::WAVEHDR;
using ::MMTIME;
using ::WAVEOUTCAPSW;
using ::WAVEINCAPSW;
#else
/// A result of the waveform functions: 0 (MMSYSERR_NOERROR) is success.
using MMRESULT = uint32_t;
#endif
using HWAVEOUT = intptr_t;  ///< pointer-sized; 0 is no device
using HWAVEIN = intptr_t;   ///< pointer-sized; 0 is no device

/// The mapper's name: the drivers' record and full name of device -1, and the first entry of
/// the device lists of tonvale-cli and the window.
constexpr const char* WAVE_MAPPER_NAME = "Mapper";
/// The least cbSize of a WAVEFORMATEXTENSIBLE.
constexpr uint16_t WAVEFORMATEXTENSIBLE_EXTRA = 22;

#ifndef _WIN32
constexpr int32_t WAVE_MAPPER = -1;  ///< the device number of the mapper: the system's default device

/// Result codes: the general ones from 1, the wave-specific ones from 32.
constexpr MMRESULT MMSYSERR_NOERROR = 0;  ///< the operation completed successfully
constexpr MMRESULT MMSYSERR_ERROR = 1;  ///< the sound device reported an unspecified error
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;  ///< there is no sound device with this number
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;  ///< the sound driver is not enabled
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;  ///< the device is already in use by another program
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;  ///< the device handle is not valid: the device was closed or never opened
constexpr MMRESULT MMSYSERR_NODRIVER = 6;  ///< the sound device is not available: it was unplugged, or no such device is installed
constexpr MMRESULT MMSYSERR_NOMEM = 7;  ///< there is not enough memory for this sound operation
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;  ///< the sound device does not support this operation
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;  ///< the error number is not a known result code
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;  ///< an unknown flag was passed to the sound device
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;  ///< A parameter passed to the sound device is missing or not valid
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;  ///< the device handle is busy in another thread; try again
constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;  ///< the name given does not refer to a sound device
constexpr MMRESULT MMSYSERR_BADDB = 14;  ///< the sound configuration is damaged or missing
constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;  ///< an entry of the sound configuration was not found
constexpr MMRESULT MMSYSERR_READERROR = 16;  ///< the sound configuration could not be read
constexpr MMRESULT MMSYSERR_WRITEERROR = 17;  ///< the sound configuration could not be written
constexpr MMRESULT MMSYSERR_DELETEERROR = 18;  ///< an entry of the sound configuration could not be removed
constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;  ///< A value of the sound configuration was not found
constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;  ///< the sound driver did not report back as it should
constexpr MMRESULT MMSYSERR_MOREDATA = 21;  ///< there is more data than the buffer given can hold
constexpr MMRESULT MMSYSERR_LASTERROR = 21;  ///< the last general result code
constexpr MMRESULT WAVERR_BADFORMAT = 32;  ///< the sound device does not accept this audio format
constexpr MMRESULT WAVERR_STILLPLAYING = 33;  ///< this cannot be done while buffers are still queued on the device
constexpr MMRESULT WAVERR_UNPREPARED = 34;  ///< the buffer has not been prepared for the device
constexpr MMRESULT WAVERR_SYNC = 35;  ///< the device can only be opened for synchronous operation
constexpr MMRESULT WAVERR_LASTERROR = 35;  ///< the last wave-specific result code

constexpr uint32_t MAXERRORLENGTH = 256;  ///< the longest error text, NUL included, in UTF-16 units
constexpr uint32_t MAXPNAMELEN = 32;  ///< the longest product name, NUL included, in UTF-16 units

constexpr uint16_t WAVE_FORMAT_PCM = 1;  ///< wFormatTag of PCM
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;  ///< wFormatTag of 32-bit IEEE float samples
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;  ///< wFormatTag of WAVEFORMATEXTENSIBLE

/// A sample format: PCM, or 32-bit float.
struct WAVEFORMATEX {
  uint16_t wFormatTag;       ///< WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_EXTENSIBLE
  uint16_t nChannels;        ///< channels
  uint32_t nSamplesPerSec;   ///< samples per second
  uint32_t nAvgBytesPerSec;  ///< nSamplesPerSec * nBlockAlign
  uint16_t nBlockAlign;      ///< bytes per frame: nChannels * wBitsPerSample / 8
  uint16_t wBitsPerSample;   ///< bits per sample: 8, 16, 24 or 32 (float: 32)
  uint16_t cbSize;           ///< extra bytes after the record (read only for WAVE_FORMAT_EXTENSIBLE)
};

/// A 128-bit identifier, as the sub-format of WAVEFORMATEXTENSIBLE.
struct GUID {
  uint32_t Data1;    ///< the first 4 bytes
  uint16_t Data2;    ///< the next 2
  uint16_t Data3;    ///< the next 2
  uint8_t Data4[8];  ///< the last 8
  /// Equal in every byte.
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};

/// The sub-format of extensible PCM.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
/// The sub-format of extensible 32-bit float.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

/// A format with wFormatTag WAVE_FORMAT_EXTENSIBLE and cbSize at least 22: the sub-format says
/// PCM or float, and the valid bits must equal wBitsPerSample.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;           ///< the common fields
  uint16_t wValidBitsPerSample;  ///< the bits of each sample that carry sound
  uint32_t dwChannelMask;        ///< speaker positions (not read)
  GUID SubFormat;                ///< KSDATAFORMAT_SUBTYPE_PCM or KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
};

/// Header flags. WHDR_DONE and dwBytesRecorded are stored by the device's thread with release
/// order; read them with acquire order (std::atomic_ref) while the header is queued.
constexpr uint32_t WHDR_DONE = 0x01;  ///< the device is done with the buffer
constexpr uint32_t WHDR_PREPARED = 0x02;  ///< the header is prepared
constexpr uint32_t WHDR_BEGINLOOP = 0x04;  ///< the first buffer of a loop (not played as a loop)
constexpr uint32_t WHDR_ENDLOOP = 0x08;  ///< the last buffer of a loop (not played as a loop)
constexpr uint32_t WHDR_INQUEUE = 0x10;  ///< the buffer is queued on the device

/// A buffer lent to a device.
struct WAVEHDR {
  void* lpData;              ///< the buffer
  uint32_t dwBufferLength;   ///< its length in bytes
  uint32_t dwBytesRecorded;  ///< input: the bytes recorded into it
  uintptr_t dwUser;          ///< the owner's own value
  uint32_t dwFlags;          ///< WHDR_ flags
  uint32_t dwLoops;          ///< loop count
  WAVEHDR* lpNext;           ///< reserved for the driver
  uintptr_t reserved;        ///< reserved for the driver
};

/// Time formats of MMTIME.wType.
constexpr uint32_t TIME_MS = 0x01;  ///< milliseconds (u.ms)
constexpr uint32_t TIME_SAMPLES = 0x02;  ///< samples (u.sample)
constexpr uint32_t TIME_BYTES = 0x04;  ///< bytes (u.cb)
constexpr uint32_t TIME_SMPTE = 0x08;  ///< SMPTE time (u.smpte)
constexpr uint32_t TIME_MIDI = 0x10;  ///< MIDI song position (u.midi)
constexpr uint32_t TIME_TICKS = 0x20;  ///< ticks (u.ticks)

/// A device position in one of the TIME_ formats.
struct MMTIME {
  uint32_t wType;  ///< the TIME_ format asked for; the device may answer in another
  /// The position, in the format wType names.
  union {
    uint32_t ms;      ///< TIME_MS
    uint32_t sample;  ///< TIME_SAMPLES
    uint32_t cb;      ///< TIME_BYTES
    uint32_t ticks;   ///< TIME_TICKS
    /// TIME_SMPTE
    struct {
      uint8_t hour;    ///< hours
      uint8_t min;     ///< minutes
      uint8_t sec;     ///< seconds
      uint8_t frame;   ///< frames
      uint8_t fps;     ///< frames per second
      uint8_t dummy;   ///< padding
      uint8_t pad[2];  ///< padding
    } smpte;
    /// TIME_MIDI
    struct {
      uint32_t songptrpos;  ///< song pointer position
    } midi;
  } u;
};

/// Standard formats of dwFormats: bit i of the 20 (11025, 22050, 44100, 48000, 96000 Hz) x
/// (8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo).
constexpr uint32_t WAVE_FORMAT_1M08 = 0x00000001;  ///< 11025 Hz, mono, 8 bits
constexpr uint32_t WAVE_FORMAT_1S08 = 0x00000002;  ///< 11025 Hz, stereo, 8 bits
constexpr uint32_t WAVE_FORMAT_1M16 = 0x00000004;  ///< 11025 Hz, mono, 16 bits
constexpr uint32_t WAVE_FORMAT_1S16 = 0x00000008;  ///< 11025 Hz, stereo, 16 bits
constexpr uint32_t WAVE_FORMAT_2M08 = 0x00000010;  ///< 22050 Hz, mono, 8 bits
constexpr uint32_t WAVE_FORMAT_2S08 = 0x00000020;  ///< 22050 Hz, stereo, 8 bits
constexpr uint32_t WAVE_FORMAT_2M16 = 0x00000040;  ///< 22050 Hz, mono, 16 bits
constexpr uint32_t WAVE_FORMAT_2S16 = 0x00000080;  ///< 22050 Hz, stereo, 16 bits
constexpr uint32_t WAVE_FORMAT_4M08 = 0x00000100;  ///< 44100 Hz, mono, 8 bits
constexpr uint32_t WAVE_FORMAT_4S08 = 0x00000200;  ///< 44100 Hz, stereo, 8 bits
constexpr uint32_t WAVE_FORMAT_4M16 = 0x00000400;  ///< 44100 Hz, mono, 16 bits
constexpr uint32_t WAVE_FORMAT_4S16 = 0x00000800;  ///< 44100 Hz, stereo, 16 bits
constexpr uint32_t WAVE_FORMAT_48M08 = 0x00001000;  ///< 48000 Hz, mono, 8 bits
constexpr uint32_t WAVE_FORMAT_48S08 = 0x00002000;  ///< 48000 Hz, stereo, 8 bits
constexpr uint32_t WAVE_FORMAT_48M16 = 0x00004000;  ///< 48000 Hz, mono, 16 bits
constexpr uint32_t WAVE_FORMAT_48S16 = 0x00008000;  ///< 48000 Hz, stereo, 16 bits
constexpr uint32_t WAVE_FORMAT_96M08 = 0x00010000;  ///< 96000 Hz, mono, 8 bits
constexpr uint32_t WAVE_FORMAT_96S08 = 0x00020000;  ///< 96000 Hz, stereo, 8 bits
constexpr uint32_t WAVE_FORMAT_96M16 = 0x00040000;  ///< 96000 Hz, mono, 16 bits
constexpr uint32_t WAVE_FORMAT_96S16 = 0x00080000;  ///< 96000 Hz, stereo, 16 bits

/// Optional output features of dwSupport.
constexpr uint32_t WAVECAPS_PITCH = 0x01;  ///< pitch control
constexpr uint32_t WAVECAPS_PLAYBACKRATE = 0x02;  ///< playback rate control
constexpr uint32_t WAVECAPS_VOLUME = 0x04;  ///< volume control
constexpr uint32_t WAVECAPS_LRVOLUME = 0x08;  ///< separate left and right volume
constexpr uint32_t WAVECAPS_SYNC = 0x10;  ///< a synchronous device
constexpr uint32_t WAVECAPS_SAMPLEACCURATE = 0x20;  ///< a sample-accurate position

/// What an output device reports of itself.
struct WAVEOUTCAPSW {
  uint16_t wMid;                  ///< manufacturer id
  uint16_t wPid;                  ///< product id
  uint32_t vDriverVersion;        ///< driver version: major in the high byte, minor in the low
  char16_t szPname[MAXPNAMELEN];  ///< product name, NUL-ended when shorter
  uint32_t dwFormats;             ///< standard formats taken: WAVE_FORMAT_ bits
  uint16_t wChannels;             ///< channels
  uint16_t wReserved1;            ///< reserved
  uint32_t dwSupport;             ///< optional features: WAVECAPS_ bits
};

/// What an input device reports of itself.
struct WAVEINCAPSW {
  uint16_t wMid;                  ///< manufacturer id
  uint16_t wPid;                  ///< product id
  uint32_t vDriverVersion;        ///< driver version: major in the high byte, minor in the low
  char16_t szPname[MAXPNAMELEN];  ///< product name, NUL-ended when shorter
  uint32_t dwFormats;             ///< standard formats taken: WAVE_FORMAT_ bits
  uint16_t wChannels;             ///< channels
  uint16_t wReserved1;            ///< reserved
};

/// waveOutOpen / waveInOpen flags.
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;  ///< only ask whether the device takes the format; nothing is opened
constexpr uint32_t CALLBACK_TYPEMASK = 0x00070000;  ///< the bits of the callback kind
constexpr uint32_t CALLBACK_NULL = 0x00000000;  ///< no callback
constexpr uint32_t CALLBACK_EVENT = 0x00050000;  ///< callback is an event (a HANDLE) that the device signals when a buffer is done
#endif
#ifndef WAVECAPS_DIRECTSOUND
constexpr uint32_t WAVECAPS_DIRECTSOUND = 0x40;  ///< DirectSound
#endif

// Results of the checks every function makes before its driver sees the call:
// - a handle that is 0, unknown, closed or of the other family: MMSYSERR_INVALHANDLE;
// - a null pointer, a header or MMTIME smaller than its record, a capability record or text
//   buffer of size 0, a header without data: MMSYSERR_INVALPARAM;
// - a device number below -1 or not below the count: MMSYSERR_BADDEVICEID (-1 is the driver's
//   to answer, also when it lists no device);
// - a format that is not PCM with 8, 16, 24 or 32 bits or float with 32 (WAVE_FORMAT_IEEE_FLOAT,
//   taken only where the driver carries float), at least one channel and one sample per second,
//   nBlockAlign = nChannels * bits / 8 and nAvgBytesPerSec = rate * nBlockAlign: WAVERR_BADFORMAT.
//   cbSize is read only for WAVE_FORMAT_EXTENSIBLE, which must hold a WAVEFORMATEXTENSIBLE whose
//   sub-format is PCM or float and whose valid bits are wBitsPerSample; the driver sees it as
//   the plain PCM or float format;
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
/// The number of output devices (0 when there are none); never fails.
TONVALE_API uint32_t waveOutGetNumDevs();
/// Fills Caps (CapsSize bytes at most) with what output device DeviceID (-1: the mapper) reports.
TONVALE_API MMRESULT waveOutGetDevCapsW(int32_t DeviceID, WAVEOUTCAPSW* Caps, uint32_t CapsSize);
/// The text of result Error, in at most TextSize units with its NUL.
TONVALE_API MMRESULT waveOutGetErrorTextW(MMRESULT Error, char16_t* Text, uint32_t TextSize);
/// Opens output device DeviceID (-1: the mapper) with Format; Flags as above; stores the handle in WaveOut.
TONVALE_API MMRESULT waveOutOpen(HWAVEOUT* WaveOut, int32_t DeviceID, const WAVEFORMATEX* Format, uintptr_t Callback,
                     uintptr_t Instance, uint32_t Flags);
/// Closes the device; WAVERR_STILLPLAYING while a buffer is queued.
TONVALE_API MMRESULT waveOutClose(HWAVEOUT WaveOut);
/// Prepares a header for the device (sets WHDR_PREPARED).
TONVALE_API MMRESULT waveOutPrepareHeader(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize);
/// Unprepares a header that is not queued.
TONVALE_API MMRESULT waveOutUnprepareHeader(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize);
/// Queues a prepared buffer for playing.
TONVALE_API MMRESULT waveOutWrite(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize);
/// Pauses playing; the position stays.
TONVALE_API MMRESULT waveOutPause(HWAVEOUT WaveOut);
/// Resumes playing after waveOutPause.
TONVALE_API MMRESULT waveOutRestart(HWAVEOUT WaveOut);
/// Stops playing and marks every queued buffer done.
TONVALE_API MMRESULT waveOutReset(HWAVEOUT WaveOut);
/// Ends a loop being played.
TONVALE_API MMRESULT waveOutBreakLoop(HWAVEOUT WaveOut);
/// The playing position, in the format Time->wType asks if the device can.
TONVALE_API MMRESULT waveOutGetPosition(HWAVEOUT WaveOut, MMTIME* Time, uint32_t TimeSize);
/// The volume: left channel in the low 16 bits, right in the high 16.
TONVALE_API MMRESULT waveOutGetVolume(HWAVEOUT WaveOut, uint32_t* Volume);
/// Sets the volume: left channel in the low 16 bits, right in the high 16.
TONVALE_API MMRESULT waveOutSetVolume(HWAVEOUT WaveOut, uint32_t Volume);
/// The pitch multiplier, 16.16 fixed point.
TONVALE_API MMRESULT waveOutGetPitch(HWAVEOUT WaveOut, uint32_t* Pitch);
/// Sets the pitch multiplier, 16.16 fixed point.
TONVALE_API MMRESULT waveOutSetPitch(HWAVEOUT WaveOut, uint32_t Pitch);
/// The playback rate multiplier, 16.16 fixed point.
TONVALE_API MMRESULT waveOutGetPlaybackRate(HWAVEOUT WaveOut, uint32_t* Rate);
/// Sets the playback rate multiplier, 16.16 fixed point.
TONVALE_API MMRESULT waveOutSetPlaybackRate(HWAVEOUT WaveOut, uint32_t Rate);

// Input.
/// The number of input devices (0 when there are none); never fails.
TONVALE_API uint32_t waveInGetNumDevs();
/// Fills Caps (CapsSize bytes at most) with what input device DeviceID (-1: the mapper) reports.
TONVALE_API MMRESULT waveInGetDevCapsW(int32_t DeviceID, WAVEINCAPSW* Caps, uint32_t CapsSize);
/// The text of result Error, in at most TextSize units with its NUL.
TONVALE_API MMRESULT waveInGetErrorTextW(MMRESULT Error, char16_t* Text, uint32_t TextSize);
/// Opens input device DeviceID (-1: the mapper) with Format; Flags as above; stores the handle in WaveIn.
TONVALE_API MMRESULT waveInOpen(HWAVEIN* WaveIn, int32_t DeviceID, const WAVEFORMATEX* Format, uintptr_t Callback,
                    uintptr_t Instance, uint32_t Flags);
/// Closes the device; WAVERR_STILLPLAYING while a buffer is queued.
TONVALE_API MMRESULT waveInClose(HWAVEIN WaveIn);
/// Prepares a header for the device (sets WHDR_PREPARED).
TONVALE_API MMRESULT waveInPrepareHeader(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize);
/// Unprepares a header that is not queued.
TONVALE_API MMRESULT waveInUnprepareHeader(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize);
/// Queues a prepared buffer for recording into.
TONVALE_API MMRESULT waveInAddBuffer(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize);
/// Starts recording into the queued buffers.
TONVALE_API MMRESULT waveInStart(HWAVEIN WaveIn);
/// Stops recording; the buffer being filled is marked done with what it holds.
TONVALE_API MMRESULT waveInStop(HWAVEIN WaveIn);
/// Stops recording and marks every queued buffer done.
TONVALE_API MMRESULT waveInReset(HWAVEIN WaveIn);
/// The recording position, in the format Time->wType asks if the device can.
TONVALE_API MMRESULT waveInGetPosition(HWAVEIN WaveIn, MMTIME* Time, uint32_t TimeSize);

/// Overruns (input) and underruns (output) of an open device, counted with their length, and
/// recovered from (waveOutGetXrunStats, waveInGetXrunStats in wave_driver.h).
struct TWaveXrunStats {
  uint64_t Count = 0;   ///< how many times the device ran out
  uint64_t Frames = 0;  ///< frames lost or filled with silence, in all
};

/// A device position counted in 64 bits, which does not wrap (waveOutGetPosition64,
/// waveInGetPosition64 in wave_driver.h): what MMTIME's TIME_SAMPLES and TIME_BYTES hold in
/// their low 32 bits.
struct TWavePosition {
  uint64_t Frames = 0;  ///< samples of every channel since open or reset
  uint64_t Bytes = 0;   ///< bytes since open or reset
};

/// How an open device moves audio (waveOutGetLatency, waveInGetLatency in wave_driver.h), in
/// frames of the open format.
struct TWaveLatency {
  uint32_t PeriodFrames = 0;  ///< frames moved per wake-up: ALSA's period, PipeWire's graph quantum
  uint32_t BufferFrames = 0;  ///< frames the device buffers beyond the lent buffers at most
};

/// Sample kinds of TWaveNativeRanges::Samples.
constexpr uint32_t WAVE_SAMPLE_U8 = 0x01;       ///< 8-bit unsigned
constexpr uint32_t WAVE_SAMPLE_S16 = 0x02;      ///< 16-bit signed
constexpr uint32_t WAVE_SAMPLE_S24 = 0x04;      ///< 24-bit signed in 3 bytes
constexpr uint32_t WAVE_SAMPLE_S32 = 0x08;      ///< 32-bit signed
constexpr uint32_t WAVE_SAMPLE_FLOAT32 = 0x10;  ///< 32-bit float

/// What a device takes natively, as far as its driver knows (waveOutGetNativeRanges,
/// waveInGetNativeRanges in wave_driver.h): wider than the standard formats of dwFormats.
struct TWaveNativeRanges {
  uint32_t MinRate = 0;       ///< the lowest samples per second
  uint32_t MaxRate = 0;       ///< the highest samples per second
  uint32_t Samples = 0;       ///< WAVE_SAMPLE_ bits
  uint16_t MinChannels = 0;   ///< the fewest channels
  uint16_t MaxChannels = 0;   ///< the most channels
};

}  // namespace tonvale
