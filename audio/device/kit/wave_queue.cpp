// SPDX-License-Identifier: MIT
// The queue of lent buffers every driver keeps (declared in the public driver header).
#include <algorithm>
#include <cstring>

#include "tonvale/wave_driver.h"

namespace tonvale {

TWaveQueue::TWaveQueue(size_t Capacity) : FItems(std::max<size_t>(Capacity, 1)) {}

void TWaveQueue::Grow() {
  std::vector<TEntry> bigger(FItems.size() * 2);
  for (size_t i = 0; i < FCount; ++i) bigger[i] = At(i);
  FItems.swap(bigger);
  FFirst = 0;
}

void TWaveQueue::Push(WAVEHDR* Header) {
  if (FCount == FItems.size()) Grow();
  FSubmitted += Header->dwBufferLength;
  FItems[(FFirst + FCount) % FItems.size()] = {Header, FSubmitted};
  ++FCount;
}

uint32_t TWaveQueue::HeadOffset() const {
  if (FCount == 0) return 0;
  const TEntry& e = At(0);
  const uint64_t begin = e.End - e.Header->dwBufferLength;
  return FTaken > begin ? static_cast<uint32_t>(std::min(FTaken - begin, e.End - begin)) : 0;
}

void TWaveQueue::Advance(uint64_t Count) {
  FTaken += Count;
  while (FCursor < FCount && At(FCursor).End <= FTaken) ++FCursor;
}

uint8_t* TWaveQueue::TakeSpan(size_t& Count) const {
  Count = 0;
  if (FCursor == FCount) return nullptr;
  const TEntry& e = At(FCursor);
  Count = static_cast<size_t>(e.End - FTaken);
  return static_cast<uint8_t*>(static_cast<void*>(e.Header->lpData)) + (e.Header->dwBufferLength - Count);
}

size_t TWaveQueue::CopyOut(uint8_t* Out, size_t Count) {
  size_t done = 0;
  size_t span = 0;
  while (done < Count) {
    const uint8_t* from = TakeSpan(span);
    if (span == 0) break;
    const size_t n = std::min(span, Count - done);
    std::memcpy(Out + done, from, n);
    Advance(n);
    done += n;
  }
  return done;
}

WAVEHDR* TWaveQueue::CompleteHead(TWaveDirection Direction) {
  if (FCount == 0) return nullptr;
  WAVEHDR* h = At(0).Header;
  const uint32_t done = HeadOffset();
  FTaken = std::max(FTaken, At(0).End);
  FFirst = (FFirst + 1) % FItems.size();
  --FCount;
  if (FCursor > 0) --FCursor;
  CompleteWaveHeader(h, Direction, done);
  return h;
}

size_t TWaveQueue::CompleteUpTo(uint64_t Position, TWaveDirection Direction) {
  size_t n = 0;
  for (; FCursor > 0 && At(0).End <= Position; ++n) CompleteHead(Direction);
  return n;
}

void TWaveQueue::CompleteAll(TWaveDirection Direction) {
  while (CompleteHead(Direction) != nullptr) {
  }
  FFirst = FCursor = 0;
  FSubmitted = FTaken = 0;
}

bool TWaveQueue::CompleteStartedHead(TWaveDirection Direction) {
  if (FCount == 0 || HeadOffset() == 0) return false;
  CompleteHead(Direction);
  return true;
}

}  // namespace tonvale
