// SPDX-License-Identifier: MIT
#pragma once
// What a stream reports of itself to tools: its xruns and the native error behind its last
// failure.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tonvale/waveform.h"

namespace tonvale::kit {

class TStreamStatus {
 public:
  // Any thread, the data thread too (no lock, no allocation). Continued: the frames belong to
  // the xrun counted last (a run of lost cycles is one xrun).
  void CountXrun(uint64_t Frames, bool Continued = false) {
    if (!Continued) FXrunCount.fetch_add(1, std::memory_order_relaxed);
    FXrunFrames.fetch_add(Frames, std::memory_order_relaxed);
  }
  // Any thread.
  TWaveXrunStats Xruns() const {
    TWaveXrunStats s;
    s.Count = FXrunCount.load(std::memory_order_relaxed);
    s.Frames = FXrunFrames.load(std::memory_order_relaxed);
    return s;
  }
  // Any thread but a real-time one: it allocates and takes a lock of its own.
  void SetNative(std::string Text) {
    std::lock_guard lk(FNativeLock);
    FNative = std::move(Text);
  }
  std::string Native() const {
    std::lock_guard lk(FNativeLock);
    return FNative;
  }

 private:
  std::atomic<uint64_t> FXrunCount{0};
  std::atomic<uint64_t> FXrunFrames{0};
  mutable std::mutex FNativeLock;
  std::string FNative;
};

}  // namespace tonvale::kit
