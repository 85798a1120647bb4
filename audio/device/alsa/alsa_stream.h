// SPDX-License-Identifier: MIT
#pragma once
// What the output and input streams share: the PCM, the one I/O thread per open device, and
// their pacing. The lock that serialises every PCM call and every touch of a queued buffer, the
// guard, xrun counts and the native error are the stream kit's (kit/stream_kit.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alsa/alsa_pcm.h"
#include "kit/stream_kit.h"

namespace tonvale::alsa {

// What an open allocates is bounded whatever the format (a PCM may accept 65535 channels or two
// billion frames a second): the input FIFO holds the kit's slack (kit/slack.h) for the device's
// buffer; what one I/O round moves at once (the input read, the output staging) is about a
// period, at most kMaxChunkBytes and at least one frame.
inline constexpr size_t kMaxChunkBytes = size_t{1} << 20;
// A PCM that is in xrun again after every recovery, with no frame moved in between, for this
// long is taken as gone: a sound server that went away reports itself as an endless xrun.
inline constexpr int kLostAfterMs = 1000;

// Frames one I/O round moves for a device of PeriodFrames.
size_t ChunkFrames(const WAVEFORMATEX& Format, snd_pcm_uframes_t PeriodFrames);

// Starts a thread running Body, or throws as std::thread does (std::system_error, bad_alloc).
using TThreadStart = std::thread (*)(std::function<void()> Body);
std::thread StartStdThread(std::function<void()> Body);

class TAlsaStream : public kit::TKitStream {
 public:
  ~TAlsaStream() override;
  // Acquires what the stream needs besides its PCM: the wake-up descriptor, its buffers and the
  // I/O thread. Called once, before any other call. On failure (MMSYSERR_NOMEM, or
  // MMSYSERR_ERROR) nothing runs, Native says why, and the stream only closes.
  MMRESULT Begin(std::string& Native, TThreadStart Start = StartStdThread);
  // Queues the buffer and wakes the I/O thread.
  MMRESULT Submit(WAVEHDR* Header) final;
  MMRESULT GetLatency(TWaveLatency& Latency) override;
  MMRESULT Close() override;

 protected:
  TAlsaStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format, TWaveCallback Callback);

  // How the I/O thread waits after a step: on the PCM's descriptors or only on a wake-up,
  // at most TimeoutMs (-1: until woken).
  struct TWait {
    bool Device = false;
    int TimeoutMs = -1;
  };
  // One round of I/O; runs on the I/O thread with FLock held.
  virtual TWait Step() = 0;
  // Allocates the stream's buffers (Begin calls it). False, or std::bad_alloc: out of memory.
  virtual bool Reserve() = 0;
  // Appends a submitted buffer to the stream's queue; FLock held. May throw std::bad_alloc.
  virtual void Enqueue(WAVEHDR* Header) = 0;

  // Asks for a step of the I/O thread soon, for work a call gave it; FLock held. The thread is
  // woken once FLock is released, unless it is awake already (back from its wait, about to take
  // FLock for its next step, which sees the work), sleeps on the PCM's descriptors (it steps when
  // the device is ready, the first moment the work can be done) or a wake-up is on its way. So
  // the one woken here always waits on FWakeWord, never in poll.
  void RequestWake() {
    if (FAwake.load(std::memory_order_acquire) || FAwaitsDevice || FWakeSent) return;
    FWakeSent = true;
    Request(kWake);
  }
  // A negative result of a PCM call: records the native error; for errors that end the device
  // (anything but -EAGAIN, -EINTR, -EPIPE, -ESTRPIPE) ends the stream. Returns true if gone.
  bool Fail(const char* Call, int Error);
  // Xrun recovery is tried at most once per I/O round (a failed one waits a period, never
  // spins). NoteRecovery after each try: Ok when the PCM accepts I/O again. Returns true when
  // the stream has now ended because recoveries kept failing (kLostAfterMs without a frame
  // moved). NoteTransfer after frames moved. Both with FLock held.
  bool NoteRecovery(bool Ok);
  void NoteTransfer() { FRecovering = false; }
  // Whether this xrun is the first since frames last moved (count it once, not every retry).
  bool FirstXrunOfSeries() const { return !FRecovering; }
  int PeriodMs() const;
  // How long Frames of the stream's format play, rounded up, at least 1 ms.
  int FramesMs(uint64_t Frames) const;

  // The first buffer lent sets the period: as long as it is, where that is shorter than the
  // period of the open and the device takes it. FLock held.
  void AimPeriod(uint32_t BufferBytes);

  std::unique_ptr<TAlsaPcm> FPcm;
  const WAVEFORMATEX FFormat;
  const uint32_t FBlockAlign;
  bool FAimed = false;  // the first buffer set the period (FLock)

 private:
  static constexpr uint32_t kWake = 2;  // a request: wake the I/O thread
  void Perform(uint32_t Requests) override;
  void Run();
  // The I/O thread's waits, entered and left with FLock held; Signal first gives the callback's
  // signal with FLock released.
  void WaitForDevice(std::unique_lock<std::mutex>& Lock, bool Signal, int TimeoutMs);
  void WaitForWake(std::unique_lock<std::mutex>& Lock, bool Signal, int TimeoutMs);
  void Wake();  // any thread, after RequestWake

  std::thread FThread;
  int FWakeFd = -1;  // ends a wait in poll (Close)
  // Counts the wake-ups given; the I/O thread sleeps on it (a futex) while it waits on nothing
  // else, from the count it read with FLock held.
  std::atomic<uint32_t> FWakeWord{0};
  bool FQuit = false;
  bool FWakeSent = false;      // a wake-up is on its way to the I/O thread
  bool FAwaitsDevice = false;  // the I/O thread sleeps on the PCM's descriptors
  // Set by the I/O thread when its wait ends (from poll, before it takes FLock); cleared with
  // FLock held once its step is done. Read with FLock held, true means the next step has not
  // begun.
  std::atomic<bool> FAwake{true};
  std::vector<pollfd> FFds;
  bool FRecovering = false;  // xruns since frames last moved
  std::chrono::steady_clock::time_point FRecoveringSince;
};

// Makes the stream of an open PCM and begins it. On failure the PCM is closed, nothing stays
// and Native says why.
MMRESULT CreateAlsaStream(TWaveDirection Direction, std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format,
                          TWaveCallback Callback, std::unique_ptr<TWaveStream>& Stream, std::string& Native,
                          TThreadStart Start = StartStdThread);

}  // namespace tonvale::alsa
