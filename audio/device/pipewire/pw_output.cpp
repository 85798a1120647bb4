// SPDX-License-Identifier: MIT
#include "pipewire/pw_output.h"

#include <algorithm>
#include <cstring>

#include "tonvale/pcm_sample.h"
#include "pipewire/pw_rings.h"

namespace tonvale::pw {

namespace {

class TPwOutput final : public TPwStream {
 public:
  TPwOutput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target, const WAVEFORMATEX& Format,
            TWaveCallback Callback)
      : TPwStream(std::move(Connection), Target, Format, Callback, TWaveDirection::Output) {}
  ~TPwOutput() override { Close(); }

  MMRESULT Submit(WAVEHDR* Header) override {
    return Guarded([&](TAfter&) {
      FQueuedBytes += Header->dwBufferLength;
      FEndByte += Header->dwBufferLength;
      FQueue.Push({Header, FEndByte});
      // The owner goes on after the queue ran dry: what was missing was an underrun.
      if (FGapFrames > 0) CountXrun(FGapFrames);
      FGapFrames = 0;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Reset() override {
    return Guarded([&](TAfter& After) {
      After.Signal = !FQueue.Empty();
      CompleteAll();
      FTaken = FEndByte = FPlayed = FQueuedBytes = 0;
      FSilenceAfter = 0;
      FGapFrames = 0;
      FPrimed = false;
      FSeenQueued = 0;
      After.Flush = true;
      if (FPaused) After.Active = 1;
      FPaused = false;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Pause() override {
    return Guarded([&](TAfter& After) {
      if (!FPaused) After.Active = 0;
      FPaused = true;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Restart() override {
    return Guarded([&](TAfter& After) {
      if (FPaused) After.Active = 1;
      FPaused = false;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT BreakLoop() override {
    return Guarded([](TAfter&) { return MMSYSERR_NOERROR; });
  }

  MMRESULT GetPosition(MMTIME& Time) override {
    return Guarded([&](TAfter&) {
      FillTime(Time, FPlayed);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT GetVolume(uint32_t& Volume) override {
    return Guarded([&](TAfter&) {
      Volume = FVolume;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT SetVolume(uint32_t Volume) override {
    return Guarded([&](TAfter&) {
      FVolume = Volume;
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
      spa_data& d = b->buffer->datas[0];
      auto* out = static_cast<uint8_t*>(d.data);
      size_t frames = out != nullptr ? d.maxsize / FAlign : 0;
      if (b->requested > 0) frames = std::min<size_t>(frames, b->requested);
      const size_t want = frames * FAlign;
      size_t got = 0;
      if (!FPaused && !FGone) {
        if (Primed(want)) got = Take(out, want);
        completed = Played(got, want, DelayBytes());
      }
      if (got < want) std::memset(out + got, FFormat.wBitsPerSample == 8 ? 0x80 : 0, want - got);
      if (d.chunk != nullptr) {
        d.chunk->offset = 0;
        d.chunk->stride = static_cast<int32_t>(FAlign);
        d.chunk->size = static_cast<uint32_t>(want);
      }
      b->size = frames;  // what the server counts as queued
      Pw().pw_stream_queue_buffer(FStream, b);
    }
    if (completed) FCallback.Signal();
  }

  void EndQueued() override { CompleteAll(); }

 private:
  // Copies whole frames of the untaken lent bytes into Out (at most Want bytes), with the
  // volume applied; the bytes copied. FLock held.
  size_t Take(uint8_t* Out, size_t Want) {
    size_t n = std::min<uint64_t>(Want, FQueuedBytes / FAlign * FAlign);
    if (n == 0 && FQueuedBytes > 0 && FQueuedBytes < FAlign) {
      // A last partial frame with nothing after it: taken as played, so its buffer completes.
      FTaken += FQueuedBytes;
      FQueuedBytes = 0;
      return 0;
    }
    size_t done = 0;
    while (done < n) {
      THeaderRing::TEntry& e = FQueue.At(FCursor);
      const uint64_t begin = e.End - e.Header->dwBufferLength;
      const uint64_t offset = FTaken - begin;
      const size_t chunk = std::min<uint64_t>(n - done, e.End - FTaken);
      std::memcpy(Out + done, static_cast<const uint8_t*>(e.Header->lpData) + offset, chunk);
      done += chunk;
      FTaken += chunk;
      if (FTaken == e.End) ++FCursor;
    }
    FQueuedBytes -= n;
    pcm::ApplyGain(Out, n / FAlign, FFormat.nChannels, FFormat.wBitsPerSample, FVolume);
    return n;
  }

  // Playing begins (again) once a cycle's worth is lent, or once the owner stopped adding to
  // less than that for a cycle: a stream never starts with half a cycle and then a gap. FLock held.
  bool Primed(size_t Want) {
    if (FPrimed) return true;
    if (FQueuedBytes >= Want || (FQueuedBytes > 0 && FQueuedBytes == FSeenQueued)) FPrimed = true;
    FSeenQueued = FQueuedBytes;
    return FPrimed;
  }

  // Notes a cycle that carried Got of Want bytes and completes what has been played since.
  // FLock held; true when a buffer completed.
  bool Played(size_t Got, size_t Want, uint64_t Delay) {
    if (Got > 0) FSilenceAfter = Want - Got;
    else FSilenceAfter += Want;
    if (Got < Want && FTaken > 0) FGapFrames += (Want - Got) / FAlign;
    if (Got < Want) FPrimed = false;
    // Not played yet: this cycle (the server reads it after the callback) and the delay behind
    // it; silence after the last data pushes that data out.
    const uint64_t unplayed = Delay + Want;
    const uint64_t pending = unplayed > FSilenceAfter ? unplayed - FSilenceAfter : 0;
    FPlayed = std::max(FPlayed, FTaken > pending ? FTaken - pending : 0);
    bool completed = false;
    while (FCursor > 0 && FQueue.Front().End <= FPlayed) {
      CompleteWaveHeader(FQueue.Front().Header, TWaveDirection::Output, 0);
      FQueue.Pop();
      --FCursor;
      completed = true;
    }
    return completed;
  }

  void CompleteAll() {
    while (!FQueue.Empty()) {
      CompleteWaveHeader(FQueue.Front().Header, TWaveDirection::Output, 0);
      FQueue.Pop();
    }
    FCursor = 0;
  }

  void FillTime(MMTIME& Time, uint64_t Bytes) const {
    const uint64_t frames = Bytes / FAlign;
    switch (Time.wType) {
      case TIME_SAMPLES: Time.u.sample = static_cast<uint32_t>(frames); break;
      case TIME_MS: Time.u.ms = static_cast<uint32_t>(frames * 1000 / FFormat.nSamplesPerSec); break;
      default:
        Time.wType = TIME_BYTES;
        Time.u.cb = static_cast<uint32_t>(Bytes);
        break;
    }
  }

  // FLock guards all of these.
  THeaderRing FQueue;
  size_t FCursor = 0;          // entries before it are taken whole, waiting to be played
  uint64_t FTaken = 0;         // stream bytes copied to the server
  uint64_t FEndByte = 0;       // stream bytes submitted
  uint64_t FQueuedBytes = 0;   // submitted, not yet taken
  uint64_t FPlayed = 0;        // taken minus the delay: the position
  uint64_t FSilenceAfter = 0;  // silence sent since the last lent byte
  uint64_t FGapFrames = 0;     // silence while the queue was dry, an underrun if the owner goes on
  uint64_t FSeenQueued = 0;    // untaken bytes at the last unprimed cycle
  bool FPrimed = false;
  bool FPaused = false;
  uint32_t FVolume = pcm::kUnityVolume;
};

}  // namespace

std::unique_ptr<TPwStream> MakePwOutput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target,
                                        const WAVEFORMATEX& Format, TWaveCallback Callback) {
  return std::make_unique<TPwOutput>(std::move(Connection), Target, Format, Callback);
}

}  // namespace tonvale::pw
