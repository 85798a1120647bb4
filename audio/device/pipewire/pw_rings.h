// SPDX-License-Identifier: MIT
#pragma once
// The two queues of an open PipeWire device, each sized on the caller's thread so that the
// process callback only moves indices and bytes: it never allocates or frees.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tonvale/waveform.h"

namespace tonvale::pw {

// The lent buffers, oldest first, each with the stream byte just past its data (output).
class THeaderRing {
 public:
  struct TEntry {
    WAVEHDR* Header = nullptr;
    uint64_t End = 0;
  };
  explicit THeaderRing(size_t Capacity = 64) : FItems(std::max<size_t>(Capacity, 1)) {}
  bool Empty() const { return FCount == 0; }
  size_t Size() const { return FCount; }
  TEntry& At(size_t I) { return FItems[(FHead + I) % FItems.size()]; }
  TEntry& Front() { return At(0); }
  // Caller's thread: may grow (allocates; throws std::bad_alloc, leaving the ring as it was).
  void Push(const TEntry& Entry) {
    if (FCount == FItems.size()) {
      std::vector<TEntry> bigger(FItems.size() * 2);
      for (size_t i = 0; i < FCount; ++i) bigger[i] = At(i);
      FItems.swap(bigger);
      FHead = 0;
    }
    FItems[(FHead + FCount) % FItems.size()] = Entry;
    ++FCount;
  }
  void Pop() {
    FHead = (FHead + 1) % FItems.size();
    --FCount;
  }

 private:
  std::vector<TEntry> FItems;
  size_t FHead = 0;
  size_t FCount = 0;
};

// Captured bytes waiting for a lent buffer.
class TByteRing {
 public:
  explicit TByteRing(size_t Capacity) : FData(Capacity) {}
  size_t Size() const { return FCount; }
  size_t Room() const { return FData.size() - FCount; }
  void Clear() { FHead = FCount = 0; }
  // Appends as much of Data as fits; the bytes taken.
  size_t Write(const uint8_t* Data, size_t Count) {
    const size_t n = std::min(Count, Room());
    size_t tail = (FHead + FCount) % FData.size();
    const size_t first = std::min(n, FData.size() - tail);
    std::memcpy(FData.data() + tail, Data, first);
    std::memcpy(FData.data(), Data + first, n - first);
    FCount += n;
    return n;
  }
  // Moves up to Count of the oldest bytes to Out; the bytes moved.
  size_t Read(uint8_t* Out, size_t Count) {
    const size_t n = std::min(Count, FCount);
    const size_t first = std::min(n, FData.size() - FHead);
    std::memcpy(Out, FData.data() + FHead, first);
    std::memcpy(Out + first, FData.data(), n - first);
    FHead = (FHead + n) % FData.size();
    FCount -= n;
    return n;
  }

 private:
  std::vector<uint8_t> FData;
  size_t FHead = 0;
  size_t FCount = 0;
};

}  // namespace tonvale::pw
