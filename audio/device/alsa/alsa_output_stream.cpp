// SPDX-License-Identifier: MIT
#include "alsa/alsa_output_stream.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <cstring>

#include "tonvale/pcm_sample.h"

namespace tonvale::alsa {

TAlsaOutputStream::TAlsaOutputStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format,
                                     TWaveCallback Callback)
    : TAlsaStream(std::move(Pcm), Format, Callback) {}

bool TAlsaOutputStream::Reserve() {
  FStage.resize(ChunkFrames(FFormat, FPcm->PeriodFrames()) * FBlockAlign);
  return true;
}

TAlsaOutputStream::~TAlsaOutputStream() { Close(); }

void TAlsaOutputStream::Enqueue(WAVEHDR* Header) { FQueue.Push(Header); }

void TAlsaOutputStream::EndQueued() { FQueue.CompleteAll(TWaveDirection::Output); }

MMRESULT TAlsaOutputStream::Reset() {
  return Guarded([&] {
    FPcm->Drop();
    if (!FQueue.Empty()) RequestSignal();
    EndQueued();
    FStageBegin = FStageGained = FStageEnd = 0;
    FFramesWritten = FFramesPlayed = 0;
    FPaused = false;
    FDeviceFull = false;
    FInTail = false;
    int err = FPcm->Prepare();
    if (err < 0) Fail("snd_pcm_prepare", err);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaOutputStream::Pause() {
  return Guarded([&] {
    if (FPaused) return MMSYSERR_NOERROR;
    FPaused = true;
    // Without hardware pause the device plays out what it holds and then stops.
    if (FPcm->CanPause() && FPcm->State() == SND_PCM_STATE_RUNNING) {
      int err = FPcm->Pause(true);
      if (err < 0 && Fail("snd_pcm_pause", err)) return MMSYSERR_NODRIVER;
    }
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaOutputStream::Restart() {
  return Guarded([&] {
    if (!FPaused) return MMSYSERR_NOERROR;
    FPaused = false;
    if (FPcm->State() == SND_PCM_STATE_PAUSED) {
      int err = FPcm->Pause(false);
      if (err < 0 && Fail("snd_pcm_pause", err)) return MMSYSERR_NODRIVER;
    }
    RequestWake();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaOutputStream::BreakLoop() {
  return Guarded([] { return MMSYSERR_NOERROR; });
}

MMRESULT TAlsaOutputStream::GetPosition(MMTIME& Time) {
  return Guarded([&] {
    UpdatePlayed();
    kit::FillPosition(Time, FFramesPlayed * FBlockAlign, FFormat);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaOutputStream::GetPosition64(TWavePosition& Position) {
  return Guarded([&] {
    UpdatePlayed();
    Position = kit::Position64(FFramesPlayed * FBlockAlign, FFormat);
    return MMSYSERR_NOERROR;
  });
}

// The volume is the stream's own (a software gain): it stays readable and settable after the
// device is gone.
MMRESULT TAlsaOutputStream::GetVolume(uint32_t& Volume) {
  Volume = FVolume.load(std::memory_order_relaxed);
  return MMSYSERR_NOERROR;
}

MMRESULT TAlsaOutputStream::SetVolume(uint32_t Volume) {
  FVolume.store(Volume, std::memory_order_relaxed);
  return MMSYSERR_NOERROR;
}

void TAlsaOutputStream::Take() {
  if (FStageBegin > 0 && FStage.size() - FStageEnd < FBlockAlign) {
    std::memmove(FStage.data(), FStage.data() + FStageBegin, FStageEnd - FStageBegin);
    FStageGained -= FStageBegin;
    FStageEnd -= FStageBegin;
    FStageBegin = 0;
  }
  FStageEnd += FQueue.CopyOut(FStage.data() + FStageEnd, FStage.size() - FStageEnd);
  size_t whole = FStageBegin + StagedWholeFrames() * FBlockAlign;
  if (FStageGained < whole) {
    pcm::ApplyGain(FStage.data() + FStageGained, (whole - FStageGained) / FBlockAlign, FFormat.nChannels,
                   FFormat.wBitsPerSample, FVolume.load(std::memory_order_relaxed),
                   FFormat.wFormatTag == WAVE_FORMAT_IEEE_FLOAT);
    FStageGained = whole;
  }
}

snd_pcm_sframes_t TAlsaOutputStream::WriteFrames(const uint8_t* From, size_t Frames, bool& Recovered) {
  // One recovery from an xrun per round; after a second one, or a failed one, the round stops.
  auto recovered = [&] {
    if (Recovered || !HandleXrun()) FRetry = true;
    else Recovered = true;
    return !FRetry;
  };
  for (;;) {
    const snd_pcm_sframes_t avail = FPcm->Avail();
    if (avail == -EPIPE) {
      if (recovered()) continue;
      return kStop;
    }
    if (avail < 0) {
      Fail("snd_pcm_avail", static_cast<int>(avail));
      return kFailed;
    }
    const snd_pcm_sframes_t w =
        avail == 0 ? -EAGAIN : FPcm->Write(From, std::min<snd_pcm_uframes_t>(Frames, static_cast<snd_pcm_uframes_t>(avail)));
    if (w == -EPIPE) {
      if (recovered()) continue;
      return kStop;
    }
    if (w == -EAGAIN) {
      FDeviceFull = true;
      return kStop;
    }
    if (w < 0) {
      Fail("snd_pcm_writei", static_cast<int>(w));
      return kFailed;
    }
    if (w > 0) NoteTransfer();
    return w;
  }
}

bool TAlsaOutputStream::WriteStaged() {
  bool recovered = false;
  for (;;) {
    // At unity gain whole frames go to the device straight from the owner's buffer; only a frame
    // split across two buffers, and everything at another volume, passes through the stage.
    size_t span = 0;
    const uint8_t* from = FQueue.TakeSpan(span);
    const bool direct = FStageBegin == FStageEnd && span >= FBlockAlign &&
                        pcm::IsUnityGain(FVolume.load(std::memory_order_relaxed), FFormat.nChannels);
    size_t frames;
    if (direct) {
      FStageBegin = FStageGained = FStageEnd = 0;
      frames = span / FBlockAlign;
    } else {
      Take();
      frames = StagedWholeFrames();
      if (frames == 0) return true;
      from = FStage.data() + FStageBegin;
    }
    const snd_pcm_sframes_t w = WriteFrames(from, frames, recovered);
    if (w < 0) return false;
    const size_t bytes = static_cast<size_t>(w) * FBlockAlign;
    FFramesWritten += static_cast<uint64_t>(w);
    if (!direct) {
      FStageBegin += bytes;
      continue;
    }
    FQueue.Advance(bytes);
  }
}

void TAlsaOutputStream::UpdatePlayed() {
  snd_pcm_sframes_t delay = 0;
  uint64_t played = FFramesWritten;
  snd_pcm_state_t st = FPcm->State();
  if (st != SND_PCM_STATE_XRUN && FPcm->Delay(delay) == 0 && delay > 0)
    played = FFramesWritten > static_cast<uint64_t>(delay) ? FFramesWritten - static_cast<uint64_t>(delay) : 0;
  FFramesPlayed = std::max(FFramesPlayed, played);
}

void TAlsaOutputStream::CompletePlayed() {
  // A buffer ending inside a frame is done once the frames before that one have played.
  if (FQueue.CompleteUpTo(FFramesPlayed * FBlockAlign + FBlockAlign - 1, TWaveDirection::Output) > 0) RequestSignal();
}

bool TAlsaOutputStream::HandleXrun() {
  // The device played everything it had. It only counts as an underrun if we had more to
  // give (a late I/O thread); running dry because the owner queued nothing is the end of the
  // data, not a fault. Retries of one underrun count once.
  const bool starved = !FPaused && !NothingToGive();
  if (starved && FirstXrunOfSeries()) FStatus.CountXrun(FPcm->XrunLength());
  FFramesPlayed = FFramesWritten;
  int err = FPcm->Prepare();
  if (err < 0 && Fail("snd_pcm_prepare", err)) return false;
  const bool ok = err >= 0 && FPcm->Avail() != -EPIPE;
  return !NoteRecovery(ok) && ok;
}

uint64_t TAlsaOutputStream::TailLeft() {
  if (!FInTail) {
    FInTail = true;
    FTailSince = std::chrono::steady_clock::now();
    // At most its buffer and a second: a delay past that is not one to wait for.
    snd_pcm_sframes_t delay = 0;
    const uint64_t most = uint64_t{FPcm->BufferFrames()} + FFormat.nSamplesPerSec;
    FTailFrames = FPcm->Delay(delay) == 0 && delay > 0 ? std::min<uint64_t>(static_cast<uint64_t>(delay), most) : 0;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FTailSince);
  const uint64_t gone = static_cast<uint64_t>(elapsed.count()) * FFormat.nSamplesPerSec / 1000000;
  return FTailFrames > gone ? FTailFrames - gone : 0;
}

TAlsaOutputStream::TWait TAlsaOutputStream::Step() {
  snd_pcm_state_t st = FPcm->State();
  FRetry = false;
  // With nothing more to give, a device that has played all it was given says so by running
  // dry, which shows only once its position is synced: a sound server's plugin reports a delay
  // until then, and the last buffer would wait on it.
  if (st == SND_PCM_STATE_RUNNING && NothingToGive() && FFramesWritten > FFramesPlayed && FPcm->Avail() == -EPIPE)
    st = SND_PCM_STATE_XRUN;
  if (st == SND_PCM_STATE_XRUN && NothingToGive() && FirstXrunOfSeries()) {
    // Dry at the end of the data: what the device still reports as its delay plays out first,
    // as preparing it now would drop that. Once a recovery is under way there is no tail to
    // wait for: each retry comes after a period, so a device stuck in xrun is found gone in time.
    const uint64_t left = TailLeft();
    if (left > 0) {
      FFramesPlayed = std::max(FFramesPlayed, FFramesWritten - std::min(left, FFramesWritten));
      CompletePlayed();
      return {false, FramesMs(left)};
    }
  }
  FInTail = false;
  if (st == SND_PCM_STATE_XRUN) {
    if (!HandleXrun()) FRetry = true;
  } else if (st == SND_PCM_STATE_SUSPENDED) {
    int err = FPcm->Resume();
    if (err == -EAGAIN) return {false, PeriodMs()};
    if (err < 0 && (err = FPcm->Prepare()) < 0) Fail("snd_pcm_prepare", err);
  } else if (st == SND_PCM_STATE_DISCONNECTED) {
    Fail("snd_pcm_state", -ENODEV);
  }
  if (FGone) return {};
  FDeviceFull = false;
  if (!FPaused && !FRetry) {
    WriteStaged();
    if (FGone) return {};
    // Start once the device is full or nothing more is coming for now.
    if (FPcm->State() == SND_PCM_STATE_PREPARED && FFramesWritten > FFramesPlayed) {
      int err = FPcm->Start();
      if (err < 0 && err != -EBADFD) Fail("snd_pcm_start", err);
    }
  }
  UpdatePlayed();
  CompletePlayed();
  if (FGone) return {};
  if (FPaused) return !FQueue.HasTaken() || FPcm->CanPause() ? TWait{} : TWait{false, PeriodMs()};
  if (FRetry) return {false, PeriodMs()};
  // On the device's descriptors, which say when a period has room; but never longer than half
  // the buffer, in case a sound server's plugin signals late: the other half still plays.
  if (FDeviceFull) return {true, FramesMs(FPcm->BufferFrames() / 2)};
  // Nothing more to give: until the oldest buffer in the device has been played.
  if (FQueue.HasTaken()) {
    const uint64_t end = FQueue.HeadEnd() / FBlockAlign;
    return {false, FramesMs(std::min<uint64_t>(end > FFramesPlayed ? end - FFramesPlayed : 0, FPcm->BufferFrames() / 2))};
  }
  return {};
}

}  // namespace tonvale::alsa
