// SPDX-License-Identifier: MIT
#include "pipewire/pw_input.h"

#include <algorithm>
#include <cstring>

#include "pipewire/pw_capture_loss.h"
#include "pipewire/pw_rings.h"

namespace tonvale::pw {

namespace {

// Two seconds and a cycle of slack, bounded in bytes whatever the format (a larger format gets
// less): 32 MiB hold two seconds of 8 channels of 32-bit audio at 384 kHz and more.
constexpr size_t kMaxSlackBytes = size_t{32} << 20;

size_t SlackBytes(const WAVEFORMATEX& Format) {
  const uint64_t frames = uint64_t{Format.nSamplesPerSec} * 2 + 8192;
  const uint64_t most = std::max<uint64_t>(kMaxSlackBytes / Format.nBlockAlign, 1);
  return static_cast<size_t>(std::min(frames, most) * Format.nBlockAlign);
}

class TPwInput final : public TPwStream {
 public:
  TPwInput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target, const WAVEFORMATEX& Format,
           TWaveCallback Callback)
      : TPwStream(std::move(Connection), Target, Format, Callback, TWaveDirection::Input),
        FSlack(SlackBytes(Format)) {}
  ~TPwInput() override { Close(); }

  MMRESULT Submit(WAVEHDR* Header) override {
    return Guarded([&](TAfter&) {
      FQueue.Push({Header, 0});
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Start() override {
    return Guarded([&](TAfter& After) {
      if (!FRunning) {
        After.Active = 1;
        FLoss.Restart();
      }
      FRunning = true;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Stop() override {
    return Guarded([&](TAfter& After) {
      FRunning = false;
      // What was captured goes into the buffers before the one being filled comes back.
      After.Signal = Drain();
      if (FHeadOffset > 0) {
        Complete();
        After.Signal = true;
      }
      After.Active = 0;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Reset() override {
    return Guarded([&](TAfter& After) {
      FRunning = false;
      After.Signal = !FQueue.Empty();
      CompleteAll();
      FSlack.Clear();
      FDelivered = 0;
      After.Active = 0;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT GetPosition(MMTIME& Time) override {
    return Guarded([&](TAfter&) {
      const uint64_t bytes = FDelivered;
      switch (Time.wType) {
        case TIME_SAMPLES: Time.u.sample = static_cast<uint32_t>(bytes / FAlign); break;
        case TIME_MS: Time.u.ms = static_cast<uint32_t>(bytes / FAlign * 1000 / FFormat.nSamplesPerSec); break;
        default:
          Time.wType = TIME_BYTES;
          Time.u.cb = static_cast<uint32_t>(bytes);
          break;
      }
      return MMSYSERR_NOERROR;
    });
  }

 protected:
  void Process() override {
    bool completed = false;
    {
      std::lock_guard lk(FLock);
      pw_buffer* b = FStream != nullptr ? Pw().pw_stream_dequeue_buffer(FStream) : nullptr;
      if (b == nullptr) return;
      const spa_data& d = b->buffer->datas[0];
      if (FRunning && !FGone && d.data != nullptr && d.chunk != nullptr) {
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        completed = Deliver(static_cast<const uint8_t*>(d.data) + offset, size);
        CountLoss(size / FAlign);
      } else {
        FLoss.Restart();
      }
      Pw().pw_stream_queue_buffer(FStream, b);
    }
    if (completed) FCallback.Signal();
  }

  void EndQueued() override {
    // Nothing already captured is lost: the slack goes into the buffers first.
    Drain();
    CompleteAll();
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
        const size_t n = std::min<size_t>(Size, Room());
        std::memcpy(Cursor(), Data, n);
        Advance(n);
        Data += n;
        Size -= n;
        if (Room() == 0) {
          Complete();
          completed = true;
        }
      }
    }
    const size_t kept = FSlack.Write(Data, Size);
    if (kept < Size) CountXrun((Size - kept) / FAlign);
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
    if (lost > 0) CountXrun(lost, FLosing);
    FLosing = lost > 0;
  }

  // Moves the slack into the lent buffers; true when a buffer completed.
  bool Drain() {
    bool completed = false;
    while (FSlack.Size() > 0 && !FQueue.Empty()) {
      Advance(FSlack.Read(Cursor(), Room()));
      if (Room() == 0) {
        Complete();
        completed = true;
      }
    }
    return completed;
  }

  size_t Room() const { return FQueue.Empty() ? 0 : Head()->dwBufferLength - FHeadOffset; }
  WAVEHDR* Head() const { return const_cast<THeaderRing&>(FQueue).Front().Header; }
  uint8_t* Cursor() { return static_cast<uint8_t*>(Head()->lpData) + FHeadOffset; }
  void Advance(size_t N) {
    FHeadOffset += static_cast<uint32_t>(N);
    FDelivered += N;
  }
  void Complete() {
    CompleteWaveHeader(Head(), TWaveDirection::Input, FHeadOffset);
    FQueue.Pop();
    FHeadOffset = 0;
  }
  void CompleteAll() {
    while (!FQueue.Empty()) Complete();
  }

  THeaderRing FQueue;
  uint32_t FHeadOffset = 0;
  TByteRing FSlack;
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
