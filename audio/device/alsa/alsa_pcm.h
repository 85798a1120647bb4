// SPDX-License-Identifier: MIT
#pragma once
// An open PCM as the streams use it. TAlsaPcmHandle is the one over libasound; tests put
// scripted devices behind the same calls. Every call may be made from any thread, but the
// stream serialises them with its own lock. All calls are non-blocking.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "tonvale/wave_driver.h"

namespace tonvale::alsa {

class TAlsaPcm {
 public:
  virtual ~TAlsaPcm() = default;
  // Frames that can be written (output) or read (input) now, or a negative errno.
  virtual snd_pcm_sframes_t Avail() = 0;
  // Frames written/read, or a negative errno (-EAGAIN when the device has no room/data).
  virtual snd_pcm_sframes_t Write(const void* Data, snd_pcm_uframes_t Frames) = 0;
  virtual snd_pcm_sframes_t Read(void* Data, snd_pcm_uframes_t Frames) = 0;
  // Output: frames written but not yet played. 0 or a negative errno.
  virtual int Delay(snd_pcm_sframes_t& Frames) = 0;
  virtual snd_pcm_state_t State() = 0;
  virtual int Prepare() = 0;
  virtual int Start() = 0;
  virtual int Drop() = 0;
  virtual int Pause(bool Enable) = 0;
  virtual int Resume() = 0;
  virtual bool CanPause() const = 0;
  // After an xrun: frames the device missed since it stopped (an estimate; 0 if unknown).
  virtual uint64_t XrunLength() = 0;
  // Descriptors to poll for "the device is ready"; none means "wait by time".
  virtual void PollDescriptors(std::vector<pollfd>& Fds) = 0;
  // Hands the poll result back (some plugins must clear their wake-up there).
  virtual void PollDone(std::vector<pollfd>& Fds) = 0;
  virtual snd_pcm_uframes_t PeriodFrames() const = 0;
  virtual snd_pcm_uframes_t BufferFrames() const = 0;
  // Only while prepared, before any frame moved: sets the period near Frames (four periods to
  // the buffer where the device takes them), within what the device allows; PeriodFrames and
  // BufferFrames then tell what it chose. A negative errno (the setup of the open kept) when it
  // cannot; the default cannot.
  virtual int SetPeriod(snd_pcm_uframes_t Frames) {
    (void)Frames;
    return -ENOTSUP;
  }
  // Whether SetPeriod can work at all.
  virtual bool PeriodSettable() const { return false; }
};

// What a failed open means to the user, by the errno that ALSA or its plugin returned (negative
// or not) and the stage it failed at: opening the PCM, or setting the format on it.
// - MMSYSERR_NODRIVER: nothing there to open: no such PCM or device (ENOENT, ENODEV, ENXIO),
//   a device or server gone (EBADFD, EIO, EPIPE), a sound server that is not running or does
//   not answer (EHOSTDOWN, EHOSTUNREACH, ECONNREFUSED, ECONNRESET, ECONNABORTED, ENOTCONN,
//   ENETDOWN, ENETUNREACH, ESHUTDOWN, ETIMEDOUT);
// - MMSYSERR_ALLOCATED: busy (EBUSY, EAGAIN);
// - WAVERR_BADFORMAT: the format refused (EINVAL while the format is set);
// - MMSYSERR_NOMEM: ENOMEM;
// - MMSYSERR_ERROR: anything else (EACCES, EPERM, EINVAL from a broken definition, ...).
enum class TOpenStage { Open, Format };
MMRESULT OpenFailureResult(int Errno, TOpenStage Stage);

// Opens Pcm for the direction with Format: U8/S16_LE/S24_3LE/S32_LE interleaved, the exact
// rate and channel count, 2 to 4 periods near PreferredPeriodFrames (SoundServer: the PCM is a
// sound server's). With Out null it only checks the format and closes the device again.
// Results as OpenFailureResult gives them; Native then reads "Subject: reason (call, errno N)",
// with ALSA's own message after it when it left one.
MMRESULT OpenAlsaPcm(const std::string& Pcm, const std::string& Subject, TWaveDirection Direction,
                     const WAVEFORMATEX& Format, std::unique_ptr<TAlsaPcm>* Out, std::string& Native,
                     bool SoundServer = false);

// The type of the PCM that does the work behind Name ("pipewire", "hw", "dmix", ...), read from
// the configuration without opening anything: Name's own type, or for a plugin that only
// converts (plug, rate, route, linear, softvol, empty) the type of its slave, when the slave is
// named. Empty when it is not defined or cannot be expanded.
std::string PcmTypeOf(const std::string& Name);

// The period size the driver asks for first, for either direction: an eighth of a second (at
// least 32 frames), with four periods to the buffer, as aplay and arecord choose. A period is one
// wake-up of the I/O thread; the output position follows the device's delay to the frame whatever
// the period, and the input position moving an eighth of a second at a time is finer than a
// recorder's buffers. What a longer buffer delays is a volume change being heard and, on a device
// without hardware pause, the silence after Pause.
// A sound server moves audio a cycle at a time (PipeWire's default: 1024 frames at 48 kHz), a
// power of two, and its plugin signals once a cycle at most: the period of a server's PCM is the
// smallest power of two no shorter than the cycle and the eighth of a second (through PipeWire's
// plugin, periods of other lengths have lost frames).
inline constexpr uint32_t kPeriodsPerSecond = 8, kPeriodsPerBuffer = 4;
inline constexpr uint32_t kServerCycleFrames = 1024, kServerCycleRate = 48000;
snd_pcm_uframes_t PreferredPeriodFrames(uint32_t Rate, bool SoundServer = false);

// Routes libasound's own messages into the native errors (once per process).
void KeepAlsaLibMessages();

// "call: text (errno N)" for a negative ALSA/errno result, with libasound's last message of the
// calling thread when it left one.
std::string NativeErrorText(const char* Call, int Error);
// "Subject: text (call, errno N)", likewise.
std::string SubjectErrorText(const std::string& Subject, const char* Call, int Error);

}  // namespace tonvale::alsa
