// SPDX-License-Identifier: MIT
#pragma once
// A stream on a device of the system's waveform audio. Every buffer the owner submits is lent to
// the system through a header of the stream's own that points at the owner's bytes (nothing is
// copied), so the system's flags never touch the owner's header. One path completes buffers: the
// stream's thread, woken by the system's event, takes the system's done headers in order and
// completes the owner's; Reset and Stop take what the system gave back at once, under the same
// lock. A device that goes (an error from the system, or a position that stalls for longer than
// the head buffer plus a margin while it should move: Wine says nothing when its server stops)
// ends the stream: every buffer comes back done, and the calls answer MMSYSERR_NODRIVER.
#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tonvale/wave_driver.h"
#include "winmm/winmm_family.h"

namespace tonvale::winmm {

class TWinmmStream : public TWaveStream {
 public:
  TWinmmStream(const TWinmmFamily& Family, const WAVEFORMATEX& Format, TWaveCallback Callback);
  ~TWinmmStream() override;
  // Opens the system's device; on failure nothing stays open and NativeError says why.
  MMRESULT Open(UINT Device);

  MMRESULT Submit(WAVEHDR* Header) override;
  MMRESULT Reset() override;
  MMRESULT Start() override;
  MMRESULT Stop() override;
  MMRESULT Pause() override;
  MMRESULT Restart() override;
  MMRESULT GetPosition(MMTIME& Time) override;
  MMRESULT GetVolume(uint32_t& Volume) override;
  MMRESULT SetVolume(uint32_t Volume) override;
  MMRESULT Close() override;
  std::string NativeError() const override;

 private:
  using TClock = std::chrono::steady_clock;
  struct TLent {
    WAVEHDR* Owner;
    WAVEHDR System;
  };
  // Runs Body under the lock unless the device is gone (Gone answered then); a system result of
  // MMSYSERR_NODRIVER ends the stream. Signals after the lock is released when buffers came back.
  template <typename TBody>
  MMRESULT Guarded(MMRESULT Gone, const char* Call, TBody&& Body);
  void Run();
  // With FLock held: completes the done headers at the head; true when one was.
  bool TakeDone();
  // With FLock held: takes every lent buffer back from the system and completes them in order.
  bool TakeAll();
  // With FLock held: ends the stream for Why.
  bool End(const std::string& Why);
  // With FLock held: ends the stream when the position stood still too long; true when it did.
  bool CheckStall();
  bool Moving() const { return !FLent.empty() && (FFamily.Direction == TWaveDirection::Output ? !FPaused : FStarted); }
  const TWinmmFamily& FFamily;
  WAVEFORMATEX FFormat;
  TWaveCallback FCallback;
  void* FHandle = nullptr;
  ::HANDLE FDoneEvent = nullptr;  // the system signals it as buffers finish
  ::HANDLE FQuitEvent = nullptr;
  std::thread FThread;
  mutable std::mutex FLock;
  std::deque<std::unique_ptr<TLent>> FLent;  // submission order
  bool FGone = false;
  bool FPaused = false;
  bool FStarted = false;
  uint32_t FLastBytes = 0;  // the position when last looked at, and since when it stands
  TClock::time_point FStillSince;
  std::string FNative;
};

}  // namespace tonvale::winmm
