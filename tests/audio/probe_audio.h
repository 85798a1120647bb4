// SPDX-License-Identifier: MIT
#pragma once
// A component on the audio base that exposes the ring and the worker, counts its passes and can
// be told to fail in one.
#include <atomic>
#include <stdexcept>

#include "tonvale/audio.h"

namespace tonvale::test {

class TProbeAudio : public TFAudio {
 public:
  explicit TProbeAudio(TComponent* AOwner = nullptr, std::atomic<int>* PassCounter = nullptr)
      : TFAudio(AOwner), FPassCounter(PassCounter) {
    FDataFormat = new TDataFormat;
  }
  ~TProbeAudio() override {
    Close();
    delete FDataFormat;
    FDataFormat = nullptr;
  }

  // What opening does on the base: clear the ring, start the worker.
  void Open() {
    ClearHeaders();
    StartThread();
    FOpen = true;
  }
  void Close() {
    if (!FOpen) return;
    FOpen = false;
    ProcessDone(false);
    ClearHeaders();
    StopThread();
  }
  void Signal() const { SetEvent(FThread->Event()); }

  using TFAudio::ClearHeaders;
  using TFAudio::HeaderCount;
  using TFAudio::PeekHeader;
  using TFAudio::PopHeader;
  using TFAudio::PushHeader;
  using TFAudio::ResetRing;
  using TFAudio::RingEmpty;
  using TFAudio::RingFull;
  using TFAudio::StartThread;
  using TFAudio::StopThread;
  using TFAudio::UndoPush;
  TAudioThread* Thread() const { return FThread; }
  int32_t Head() const { return FHeadersStart; }
  int32_t Count() const { return FHeadersSize; }
  int Slot(const WAVEHDR* h) const { return h == nullptr ? -1 : static_cast<int>(h - FHeaders); }
  WAVEHDR& Header(int i) { return FHeaders[i]; }

  std::atomic<int> Passes{0};
  std::atomic<int> RefillPasses{0};
  std::atomic<bool> PassOnMainThread{true};
  bool FailNextPass = false;

 protected:
  void ProcessDone(bool Refill) override {
    if (!IsMainThread()) PassOnMainThread = false;
    if (!Refill) return;
    ++Passes;
    if (FPassCounter != nullptr) ++*FPassCounter;
    if (FailNextPass) {
      FailNextPass = false;
      throw std::runtime_error("handler failed");
    }
  }

 private:
  std::atomic<int>* FPassCounter;
  bool FOpen = false;
};

}  // namespace tonvale::test
