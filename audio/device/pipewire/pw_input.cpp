// SPDX-License-Identifier: MIT
#include "pipewire/pw_input.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pipewire/pw_capture_loss.h"

namespace tonvale::pw {

namespace {

// The slack holds a cycle besides the kit's two seconds: at most this many frames.
constexpr uint64_t kCycleFrames = 8192;

class TPwInput final : public TPwStream {
 public:
  TPwInput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target, const WAVEFORMATEX& Format,
           TWaveCallback Callback)
      : TPwStream(std::move(Connection), Target, Format, Callback, TWaveDirection::Input) {
    if (!FSlack.Reserve(kit::InputSlackBytes(Format, 0, kCycleFrames))) throw std::bad_alloc();
  }
  ~TPwInput() override { Close(); }

  MMRESULT Submit(WAVEHDR* Header) override {
    return Guarded([&] {
      FQueue.Push(Header);
      Lent(Header->dwBufferLength);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Start() override {
    return Guarded([&] {
      if (!FRunning) {
        Request(kActivate);
        FLoss.Restart();
      }
      FRunning = true;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Stop() override {
    return Guarded([&] {
      FRunning = false;
      // What was captured goes into the buffers before the one being filled comes back.
      if (Drain()) RequestSignal();
      if (FQueue.CompleteStartedHead(TWaveDirection::Input)) RequestSignal();
      Request(kDeactivate);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Reset() override {
    return Guarded([&] {
      FRunning = false;
      if (!FQueue.Empty()) RequestSignal();
      FQueue.CompleteAll(TWaveDirection::Input);
      FSlack.Clear();
      FDelivered = 0;
      Request(kDeactivate);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT GetPosition64(TWavePosition& Position) override {
    return Guarded([&] {
      Position = kit::Position64(FDelivered, FFormat);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT GetPosition(MMTIME& Time) override {
    return Guarded([&] {
      kit::FillPosition(Time, FDelivered, FFormat);
      return MMSYSERR_NOERROR;
    });
  }

 protected:
  bool Process(pw_buffer& Buffer) override {
    const spa_data& d = Buffer.buffer->datas[0];
    if (!FRunning || FGone || d.data == nullptr || d.chunk == nullptr) {
      FLoss.Restart();
      return false;
    }
    const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
    const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
    const bool completed = Deliver(static_cast<const uint8_t*>(d.data) + offset, size);
    CountLoss(size / FAlign);
    return completed;
  }

  void EndQueued() override {
    // Nothing already captured is lost: the slack goes into the buffers first.
    Drain();
    FQueue.CompleteAll(TWaveDirection::Input);
    FRunning = false;
  }

 private:
  // FLock held for all below.

  // Copies Size captured bytes: first the slack is moved into the buffers, then the new bytes go
  // straight into them, the rest into the slack. True when a buffer completed.
  bool Deliver(const uint8_t* Data, size_t Size) {
    bool completed = Drain();
    if (FSlack.Size() == 0) {
      while (Size > 0 && !FQueue.Empty()) {
        const size_t n = std::min<size_t>(Size, FQueue.HeadRemaining());
        std::memcpy(FQueue.HeadCursor(), Data, n);
        completed |= Delivered(n);
        Data += n;
        Size -= n;
      }
    }
    const size_t kept = FSlack.Push(Data, Size);
    if (kept < Size) FStatus.CountXrun((Size - kept) / FAlign);
    return completed;
  }

  // What the converter dropped of this cycle, which brought Frames, is an overrun too; a run of
  // such cycles is one.
  void CountLoss(uint64_t Frames) {
    const spa_io_position* p = Position();
    if (p == nullptr) return;
    pw_time t{};
    const uint64_t buffered = Pw().pw_stream_get_time_n(FStream, &t, sizeof t) >= 0 ? t.buffered : 0;
    const uint32_t graphRate = p->clock.rate.num == 1 ? p->clock.rate.denom : 0;
    const uint64_t lost = FLoss.Cycle(p->clock.duration, graphRate, Frames, buffered);
    if (lost > 0) FStatus.CountXrun(lost, FLosing);
    FLosing = lost > 0;
  }

  // Moves the slack into the lent buffers; true when a buffer completed.
  bool Drain() {
    bool completed = false;
    while (FSlack.Size() > 0 && !FQueue.Empty())
      completed |= Delivered(FSlack.Pop(FQueue.HeadCursor(), FQueue.HeadRemaining()));
    return completed;
  }

  // Counts N bytes written at the head's cursor as delivered; true when that completed it.
  bool Delivered(size_t N) {
    FQueue.Advance(N);
    FDelivered += N;
    if (FQueue.HeadRemaining() > 0) return false;
    FQueue.CompleteHead(TWaveDirection::Input);
    return true;
  }

  TWaveQueue FQueue;
  kit::TByteRing FSlack;
  uint64_t FDelivered = 0;
  bool FRunning = false;
  TCaptureLoss FLoss{FFormat.nSamplesPerSec};
  bool FLosing = false;  // the last cycle lost frames
};

}  // namespace

std::unique_ptr<TPwStream> MakePwInput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target,
                                       const WAVEFORMATEX& Format, TWaveCallback Callback) {
  return std::make_unique<TPwInput>(std::move(Connection), Target, Format, Callback);
}

}  // namespace tonvale::pw
