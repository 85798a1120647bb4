// SPDX-License-Identifier: MIT
#pragma once
// A stream on a device of the system's waveform audio, on the stream kit: the system completes
// whole buffers itself. Every buffer the owner submits goes into the kit's queue and is lent to
// the system through a header of the stream's own that points at the owner's bytes (nothing is
// copied), so the system's flags never touch the owner's header. One path completes buffers: the
// stream's thread, woken by the system's event, takes the system's done headers in order and
// completes the owner's from the queue; Reset and Stop take what the system gave back at once,
// under the same lock. A device that goes (an error from the system, or a position that stalls
// for longer than the head buffer plus a margin while it should move: Wine says nothing when its
// server stops) ends the stream through the kit: every buffer comes back done, and the calls
// answer MMSYSERR_NODRIVER. The stream's thread is no real-time one: it may free the headers of
// its own that the system gave back.
#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "kit/stream_kit.h"
#include "winmm/winmm_family.h"

namespace tonvale::winmm {

class TWinmmStream : public kit::TKitStream {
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

 private:
  using TClock = std::chrono::steady_clock;
  // FLock held: the system's Result of Call. MMSYSERR_NODRIVER ends the stream; another failure
  // is kept as the native error.
  MMRESULT Checked(const char* Call, MMRESULT Result);
  void Run();
  // FLock held: completes the buffers whose system headers are done, oldest first; true when one was.
  bool TakeDone();
  // FLock held: takes every lent buffer back from the system and completes them in order.
  void TakeAll();
  void EndQueued() override { TakeAll(); }
  // FLock held: ends the stream for Why; true when buffers came back.
  bool End(const std::string& Why);
  // FLock held: ends the stream when the position stood still too long; true when it did.
  bool CheckStall();
  bool Moving() const;
  void StopThread();
  const TWinmmFamily& FFamily;
  WAVEFORMATEX FFormat;
  void* FHandle = nullptr;
  ::HANDLE FDoneEvent = nullptr;  // the system signals it as buffers finish
  ::HANDLE FQuitEvent = nullptr;
  std::thread FThread;
  TWaveQueue FQueue;                         // FLock: the owner's buffers
  std::deque<std::unique_ptr<WAVEHDR>> FLent;  // FLock: the system's header of each, in order
  bool FPaused = false;                      // FLock
  bool FStarted = false;                     // FLock
  uint32_t FLastBytes = 0;                   // FLock: the position when last looked at
  TClock::time_point FStillSince;            // FLock: since when it stands
};

}  // namespace tonvale::winmm
