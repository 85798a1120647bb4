// SPDX-License-Identifier: MIT
#include "pipewire/pw_output.h"

#include <algorithm>
#include <cstring>

#include "tonvale/pcm_sample.h"

namespace tonvale::pw {

namespace {

class TPwOutput final : public TPwStream {
 public:
  TPwOutput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target, const WAVEFORMATEX& Format,
            TWaveCallback Callback)
      : TPwStream(std::move(Connection), Target, Format, Callback, TWaveDirection::Output) {}
  ~TPwOutput() override { Close(); }

  MMRESULT Submit(WAVEHDR* Header) override {
    return Guarded([&] {
      FQueue.Push(Header);
      Lent(Header->dwBufferLength);
      // The owner goes on after the queue ran dry: what was missing was an underrun.
      if (FGapFrames > 0) FStatus.CountXrun(FGapFrames);
      FGapFrames = 0;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Reset() override {
    return Guarded([&] {
      if (!FQueue.Empty()) RequestSignal();
      EndQueued();
      FPlayed = FSilenceAfter = FGapFrames = FSeenQueued = 0;
      FPrimed = false;
      Request(FPaused ? kFlush | kActivate : kFlush);
      FPaused = false;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Pause() override {
    return Guarded([&] {
      if (!FPaused) Request(kDeactivate);
      FPaused = true;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT Restart() override {
    return Guarded([&] {
      if (FPaused) Request(kActivate);
      FPaused = false;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT BreakLoop() override {
    return Guarded([] { return MMSYSERR_NOERROR; });
  }

  MMRESULT GetPosition(MMTIME& Time) override {
    return Guarded([&] {
      kit::FillPosition(Time, FPlayed, FFormat);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT GetPosition64(TWavePosition& Position) override {
    return Guarded([&] {
      Position = kit::Position64(FPlayed, FFormat);
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT GetVolume(uint32_t& Volume) override {
    return Guarded([&] {
      Volume = FVolume;
      return MMSYSERR_NOERROR;
    });
  }

  MMRESULT SetVolume(uint32_t Volume) override {
    return Guarded([&] {
      FVolume = Volume;
      return MMSYSERR_NOERROR;
    });
  }

 protected:
  bool Process(pw_buffer& Buffer) override {
    spa_data& d = Buffer.buffer->datas[0];
    auto* out = static_cast<uint8_t*>(d.data);
    size_t frames = out != nullptr ? d.maxsize / FAlign : 0;
    if (Buffer.requested > 0) frames = std::min<size_t>(frames, Buffer.requested);
    const size_t want = frames * FAlign;
    size_t got = 0;
    bool completed = false;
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
    Buffer.size = frames;  // what the server counts as queued
    return completed;
  }

  void EndQueued() override { FQueue.CompleteAll(TWaveDirection::Output); }

 private:
  // Copies whole frames of the untaken lent bytes into Out (at most Want bytes), with the
  // volume applied; the bytes copied. FLock held.
  size_t Take(uint8_t* Out, size_t Want) {
    const uint64_t untaken = FQueue.Untaken();
    const size_t n = std::min<uint64_t>(Want, untaken / FAlign * FAlign);
    if (n == 0 && untaken > 0 && untaken < FAlign) {
      // A last partial frame with nothing after it: taken as played, so its buffer completes.
      FQueue.Advance(untaken);
      return 0;
    }
    FQueue.CopyOut(Out, n);
    pcm::ApplyGain(Out, n / FAlign, FFormat.nChannels, FFormat.wBitsPerSample, FVolume,
                   FFormat.wFormatTag == WAVE_FORMAT_IEEE_FLOAT);
    return n;
  }

  // Playing begins (again) once a cycle's worth is lent, or once the owner stopped adding to
  // less than that for a cycle: a stream never starts with half a cycle and then a gap. FLock held.
  bool Primed(size_t Want) {
    if (FPrimed) return true;
    const uint64_t untaken = FQueue.Untaken();
    if (untaken >= Want || (untaken > 0 && untaken == FSeenQueued)) FPrimed = true;
    FSeenQueued = untaken;
    return FPrimed;
  }

  // Notes a cycle that carried Got of Want bytes and completes what has been played since.
  // FLock held; true when a buffer completed.
  bool Played(size_t Got, size_t Want, uint64_t Delay) {
    if (Got > 0) FSilenceAfter = Want - Got;
    else FSilenceAfter += Want;
    const uint64_t taken = FQueue.Taken();
    if (Got < Want && taken > 0) FGapFrames += (Want - Got) / FAlign;
    if (Got < Want) FPrimed = false;
    // Not played yet: this cycle (the server reads it after the callback) and the delay behind
    // it; silence after the last data pushes that data out.
    const uint64_t unplayed = Delay + Want;
    const uint64_t pending = unplayed > FSilenceAfter ? unplayed - FSilenceAfter : 0;
    FPlayed = std::max(FPlayed, taken > pending ? taken - pending : 0);
    return FQueue.CompleteUpTo(FPlayed, TWaveDirection::Output) > 0;
  }

  // FLock guards all of these.
  TWaveQueue FQueue;          // taken whole buffers wait in it until played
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
