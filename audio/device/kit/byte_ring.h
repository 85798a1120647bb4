// SPDX-License-Identifier: MIT
#pragma once
// A fixed-capacity byte ring: captured audio waiting for the owner's buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tonvale::kit {

class TByteRing {
 public:
  // Caller's thread. Allocates Capacity bytes, left untouched until audio is pushed into them (a
  // large ring costs address space, not memory, until it fills); empties the ring. False when the
  // memory cannot be had (the ring is then empty with no room).
  bool Reserve(size_t Capacity) {
    FData.reset(new (std::nothrow) uint8_t[Capacity]);
    FCapacity = FData ? Capacity : 0;
    FHead = FSize = 0;
    return FData != nullptr;
  }
  size_t Capacity() const { return FCapacity; }
  size_t Size() const { return FSize; }
  size_t Free() const { return FCapacity - FSize; }
  void Clear() { FHead = FSize = 0; }
  // Appends as much of Data as fits; the bytes taken.
  size_t Push(const uint8_t* Data, size_t Count) {
    size_t done = 0;
    for (size_t span = 0; done < Count; done += span) {
      uint8_t* to = FreeSpan(span);
      span = std::min(span, Count - done);
      if (span == 0) break;
      std::memcpy(to, Data + done, span);
      Commit(span);
    }
    return done;
  }
  // The free bytes that follow the last one pushed, up to the end of the storage (fewer than
  // Free() when the free room wraps); Commit counts bytes written there as pushed.
  uint8_t* FreeSpan(size_t& Count) {
    const size_t tail = FCapacity == 0 ? 0 : (FHead + FSize) % FCapacity;
    Count = std::min(Free(), FCapacity - tail);
    return FData.get() + tail;
  }
  void Commit(size_t Count) { FSize += Count; }
  // Moves up to Count of the oldest bytes to Out; the bytes moved.
  size_t Pop(uint8_t* Out, size_t Count) {
    size_t done = 0;
    Count = std::min(Count, FSize);
    while (done < Count) {
      const size_t n = std::min(Count - done, FCapacity - FHead);
      std::memcpy(Out + done, FData.get() + FHead, n);
      FHead = (FHead + n) % FCapacity;
      FSize -= n, done += n;
    }
    return done;
  }

 private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FCapacity = 0;
  size_t FHead = 0;
  size_t FSize = 0;
};

}  // namespace tonvale::kit
