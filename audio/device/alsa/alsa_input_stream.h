// SPDX-License-Identifier: MIT
#pragma once
// Input: captured frames go into a FIFO (the kit's slack for the device's buffer), from
// which the owner's buffers are filled in submission order as a byte stream (a frame may span
// two buffers). The FIFO is the slack that lets the owner be late by a second without losing a
// sample; when it is full the device is left to run on, and an overrun there is counted. While no
// buffer is queued, frames stay in the device for a quarter of its buffer first: an owner that
// hands one back within that time gets them read straight into it, not copied through the FIFO.
#include "alsa/alsa_stream.h"

namespace tonvale::alsa {

class TAlsaInputStream final : public TAlsaStream {
 public:
  TAlsaInputStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format, TWaveCallback Callback);
  ~TAlsaInputStream() override;

  MMRESULT Reset() override;
  MMRESULT Start() override;
  MMRESULT Stop() override;
  MMRESULT GetPosition(MMTIME& Time) override;
  MMRESULT GetPosition64(TWavePosition& Position) override;

 private:
  bool Reserve() override;
  void Enqueue(WAVEHDR* Header) override;
  TWait Step() override;
  void EndQueued() override;
  // Reads what the device holds into the buffer being filled or the FIFO; says why it stopped.
  // Without IntoFifo, frames stay in the device while no buffer is queued until FifoDueInMs says
  // otherwise (Unqueued). Recovering: an xrun recovery failed; tried again after a period.
  enum class TReadStop { Full, Empty, NoProgress, Recovering, Failed, Unqueued };
  TReadStop Capture(bool IntoFifo = true);
  // Milliseconds until frames with no buffer queued go into the FIFO; 0: now.
  int FifoDueInMs();
  bool Recover();    // from an overrun; false when still in xrun or gone
  void Deliver();    // FIFO -> queued buffers; completes full ones
  void StopDevice(); // takes what the device holds, then stops it
  MMRESULT StartDevice();

  TWaveQueue FQueue;
  kit::TByteRing FFifo;
  // The position: bytes recorded into the owner's buffers since open or reset.
  uint64_t FBytesDelivered = 0;
  bool FRunning = false;
  bool FStartPending = false;  // started before the first buffer, which starts the device
  // Since when no buffer has been queued (while running), when FUnqueued.
  bool FUnqueued = false;
  std::chrono::steady_clock::time_point FUnqueuedSince;
};

}  // namespace tonvale::alsa
