// SPDX-License-Identifier: MIT
#pragma once
// A PCM whose device side a test drives: input frames are fed, output frames are consumed,
// xruns and failures happen when the test says. It stands behind the same calls as a real PCM
// (TAlsaPcm), so the driver's streams run unchanged on it. The state is shared with the test
// through TScript, which stays valid after the stream has closed the PCM.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "alsa/alsa_pcm.h"

namespace tonvale::testing {

class TScript {
 public:
  TScript(uint32_t FrameBytes, snd_pcm_uframes_t Capacity);
  ~TScript();

  // Input: frames the device captured. More than Capacity unread frames is an overrun: all
  // unread frames are lost and the next call sees the xrun.
  void Feed(const std::vector<uint8_t>& Bytes);
  size_t Unread() const;  // bytes
  // Output: lets the device play Frames of what was written (at most what it holds).
  void Consume(snd_pcm_uframes_t Frames);
  // Output: the device ran dry (plays out what it holds, then stops on an xrun).
  void Underrun(uint64_t MissedFrames);
  // Output: from now on the PCM acts like a sound server's plugin: its delay counts Latency
  // frames on their way beyond what it holds, also once it has run dry; and running dry (RunDry)
  // shows in its state only after a call that syncs its position (Avail, Write).
  void ActLikeASoundServer(snd_pcm_uframes_t Latency);
  void RunDry();
  std::vector<uint8_t> Written() const;
  snd_pcm_uframes_t Held() const;
  // Every later call fails with Error (e.g. -ENODEV: the device was unplugged).
  void FailWith(int Error);
  snd_pcm_state_t State() const;
  bool Closed() const;

 private:
  friend class TScriptedPcm;
  void Notify();
  mutable std::mutex FLock;
  const uint32_t FFrameBytes;
  const snd_pcm_uframes_t FCapacity;
  snd_pcm_state_t FState = SND_PCM_STATE_PREPARED;
  std::vector<uint8_t> FInput;   // unread capture bytes
  std::vector<uint8_t> FOutput;  // everything written
  snd_pcm_uframes_t FHeld = 0;   // written, not yet played
  uint64_t FXrunFrames = 0;
  snd_pcm_uframes_t FLatency = 0;
  bool FXrunHidden = false;
  int FError = 0;
  bool FClosed = false;
  int FEventFd = -1;
};

// Makes the PCM for a stream; the script stays with the test.
std::unique_ptr<alsa::TAlsaPcm> MakeScriptedPcm(std::shared_ptr<TScript> Script, snd_pcm_uframes_t Period,
                                                TWaveDirection Direction);

}  // namespace tonvale::testing
