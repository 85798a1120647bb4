// SPDX-License-Identifier: MIT
#pragma once
// An owner for the components in tests: lends buffers from a pool of its own and records every
// buffer that comes back.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "tonvale/audio.h"

namespace tonvale::test {

struct TReleased {
  void* Buffer;
  uint32_t Size;
  bool operator==(const TReleased&) const = default;
};

class TBufferOwner {
 public:
  // Buffers of Size bytes; Available caps how many are lent before the owner declines (-1: no cap).
  explicit TBufferOwner(uint32_t Size = 1024, int Available = -1) : FSize(Size), FAvailable(Available) {}

  template <typename TComponentType>
  void Attach(TComponentType& Component) {
    Component.SetOnBufferNeeded([this](TObject* Sender, void*& Buffer, uint32_t& Size) {
      Senders.push_back(Sender);
      ++Asked;
      if (FAvailable == 0) return;
      if (FAvailable > 0) --FAvailable;
      auto& b = FBuffers.emplace_back(std::make_unique<uint8_t[]>(FSize));
      if (!Fill.empty()) {
        const size_t n = std::min<size_t>(FSize, Fill.size() - std::min(Fill.size(), FFillOffset));
        std::memcpy(b.get(), Fill.data() + FFillOffset, n);
        FFillOffset += n;
      }
      Buffer = b.get();
      Size = FSize;
      Lent.push_back(b.get());
    });
    Component.SetOnBufferReleased([this](TObject* Sender, void* Buffer, uint32_t Size) {
      Senders.push_back(Sender);
      Released.push_back({Buffer, Size});
    });
  }
  void SetAvailable(int Available) { FAvailable = Available; }
  uint32_t BufferSize() const { return FSize; }

  // The bytes of the released buffers, in release order, each cut to its reported size.
  std::vector<uint8_t> ReleasedBytes() const {
    std::vector<uint8_t> out;
    for (const auto& r : Released) {
      const auto* p = static_cast<const uint8_t*>(r.Buffer);
      out.insert(out.end(), p, p + r.Size);
    }
    return out;
  }
  uint64_t ReleasedTotal() const {
    uint64_t n = 0;
    for (const auto& r : Released) n += r.Size;
    return n;
  }

  int Asked = 0;
  std::vector<void*> Lent;
  std::vector<TReleased> Released;
  std::vector<TObject*> Senders;
  std::vector<uint8_t> Fill;  // for a player: the bytes lent buffers carry, in order

 private:
  uint32_t FSize;
  int FAvailable;
  size_t FFillOffset = 0;
  std::deque<std::unique_ptr<uint8_t[]>> FBuffers;
};

}  // namespace tonvale::test
