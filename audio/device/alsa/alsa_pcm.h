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
};

// Opens Pcm for the direction with Format: U8/S16_LE/S24_3LE/S32_LE interleaved, the exact
// rate and channel count, 2 to 4 periods of a power-of-two frame count. With Out null it only
// checks the format and closes the device again.
// Results: WAVERR_BADFORMAT for a refused format, MMSYSERR_ALLOCATED for a busy device,
// MMSYSERR_NODRIVER for a PCM that does not exist (any more), MMSYSERR_NOMEM, else
// MMSYSERR_ERROR; Native then holds the call and ALSA's text.
MMRESULT OpenAlsaPcm(const std::string& Pcm, TWaveDirection Direction, const WAVEFORMATEX& Format,
                     std::unique_ptr<TAlsaPcm>* Out, std::string& Native);

// The period size the driver asks for first: the largest power of two not above 20 ms of
// frames (at least 32).
snd_pcm_uframes_t PreferredPeriodFrames(uint32_t Rate);

// Routes libasound's own messages into the native errors (once per process).
void KeepAlsaLibMessages();

// "call: text (errno N)" for a negative ALSA/errno result, with libasound's last message of the
// calling thread when it left one.
std::string NativeErrorText(const char* Call, int Error);

}  // namespace tonvale::alsa
