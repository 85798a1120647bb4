// SPDX-License-Identifier: MIT
#pragma once
// The base of a driver's stream: the one guard of every call, the "device gone" state and the
// stream's status (see stream_kit.h for the rules).
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "kit/stream_status.h"
#include "tonvale/wave_driver.h"

namespace tonvale::kit {

class TKitStream : public TWaveStream {
 public:
  TWaveXrunStats XrunStats() const override { return FStatus.Xruns(); }
  std::string NativeError() const override { return FStatus.Native(); }

 protected:
  // Lock is the one the driver shares among its streams; null: the stream's own.
  explicit TKitStream(TWaveCallback Callback, std::mutex* Lock = nullptr)
      : FCallback(Callback), FLock(Lock != nullptr ? *Lock : FOwnLock) {}

  // What a call asks to be done once FLock is released: the callback's signal (last), and any
  // bit above it, which the driver gives its own meaning in Perform.
  static constexpr uint32_t kSignal = 1;
  // The one guard of the calls on an open stream: once the stream has ended (Ended) it answers
  // MMSYSERR_NODRIVER and runs nothing; else it runs Body (returning an MMRESULT) with FLock
  // held, and after releasing FLock performs what Body requested, the signal last.
  template <typename TBody>
  MMRESULT Guarded(TBody&& Body);
  // FLock held: asks for What after the lock is released (by the guard, or by the driver's own
  // thread through TakeRequest).
  void Request(uint32_t What) { FRequests |= What; }
  void RequestSignal() { Request(kSignal); }
  // FLock held: whether Bit was requested, which is then no longer.
  bool TakeRequest(uint32_t Bit) {
    const bool asked = (FRequests & Bit) != 0;
    FRequests &= ~Bit;
    return asked;
  }
  // FLock held: the stream refuses calls (its device is gone, or it is closed).
  virtual bool Ended() const { return FGone || FClosed; }
  // FLock held: the device is gone for good. Its queued buffers come back (EndQueued) and every
  // later call is refused. False when it had gone already.
  bool EndStream() {
    if (FGone) return false;
    FGone = true;
    EndQueued();
    return true;
  }
  // FLock held: completes every queued buffer with what it holds (a device gone).
  virtual void EndQueued() {}
  // FLock released: carries out the requests above kSignal (Requests holds every bit asked).
  virtual void Perform(uint32_t Requests) { (void)Requests; }

  const TWaveCallback FCallback;
  TStreamStatus FStatus;
  bool FGone = false;    // FLock
  bool FClosed = false;  // FLock

 private:
  std::mutex FOwnLock;

 protected:
  std::mutex& FLock;

 private:
  uint32_t FRequests = 0;  // FLock
};

template <typename TBody>
MMRESULT TKitStream::Guarded(TBody&& Body) {
  MMRESULT result;
  uint32_t requests;
  {
    std::lock_guard lk(FLock);
    if (Ended()) return MMSYSERR_NODRIVER;
    result = Body();
    requests = std::exchange(FRequests, 0u);
  }
  if ((requests & ~kSignal) != 0) Perform(requests);
  if ((requests & kSignal) != 0) FCallback.Signal();
  return result;
}

}  // namespace tonvale::kit
