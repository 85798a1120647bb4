#pragma once
// A fixed-capacity byte ring: captured audio waiting for the owner's buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tonvale::alsa {

class TByteFifo {
 public:
  explicit TByteFifo(size_t Capacity = 0) : FData(Capacity) {}
  size_t Capacity() const { return FData.size(); }
  size_t Size() const { return FSize; }
  size_t Free() const { return FData.size() - FSize; }
  void Clear() { FHead = FSize = 0; }
  // Appends Count <= Free() bytes.
  void Push(const uint8_t* Data, size_t Count) {
    while (Count > 0) {
      size_t tail = (FHead + FSize) % FData.size();
      size_t n = std::min(Count, FData.size() - tail);
      std::memcpy(FData.data() + tail, Data, n);
      FSize += n, Data += n, Count -= n;
    }
  }
  // Moves up to Count bytes out; returns how many.
  size_t Pop(uint8_t* Out, size_t Count) {
    size_t done = 0;
    Count = std::min(Count, FSize);
    while (done < Count) {
      size_t n = std::min(Count - done, FData.size() - FHead);
      std::memcpy(Out + done, FData.data() + FHead, n);
      FHead = (FHead + n) % FData.size();
      FSize -= n, done += n;
    }
    return done;
  }

 private:
  std::vector<uint8_t> FData;
  size_t FHead = 0;
  size_t FSize = 0;
};

}  // namespace tonvale::alsa
