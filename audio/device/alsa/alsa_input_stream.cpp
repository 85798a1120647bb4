// SPDX-License-Identifier: MIT
#include "alsa/alsa_input_stream.h"

#include <algorithm>
#include <cerrno>
#include <new>


namespace tonvale::alsa {

TAlsaInputStream::TAlsaInputStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format,
                                   TWaveCallback Callback)
    : TAlsaStream(std::move(Pcm), Format, Callback) {}

bool TAlsaInputStream::Reserve() {
  return FFifo.Reserve(kit::InputSlackBytes(FFormat, FPcm->BufferFrames()));
}

TAlsaInputStream::~TAlsaInputStream() { Close(); }

void TAlsaInputStream::Enqueue(WAVEHDR* Header) {
  FQueue.Push(Header);
  FUnqueued = false;
  if (FStartPending) StartDevice();
}

MMRESULT TAlsaInputStream::Start() {
  return Guarded([&] {
    if (FRunning || FStartPending) return MMSYSERR_NOERROR;
    // Started before any buffer was lent (as the recorder does): a device that can take another
    // period starts with the first buffer, whose length sets it; capture begins then.
    if (!FAimed && FPcm->PeriodSettable()) {
      FStartPending = true;
      return MMSYSERR_NOERROR;
    }
    return StartDevice();
  });
}

MMRESULT TAlsaInputStream::StartDevice() {
  FStartPending = false;
  if (FPcm->State() != SND_PCM_STATE_PREPARED) {
    int err = FPcm->Prepare();
    if (err < 0 && Fail("snd_pcm_prepare", err)) return MMSYSERR_NODRIVER;
  }
  int err = FPcm->Start();
  if (err < 0) return Fail("snd_pcm_start", err) ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
  FRunning = true;
  FUnqueued = false;
  RequestWake();
  return MMSYSERR_NOERROR;
}

void TAlsaInputStream::StopDevice() {
  FStartPending = false;
  if (!FRunning) return;
  Capture();
  FRunning = false;
  if (!FGone) FPcm->Drop();
}

MMRESULT TAlsaInputStream::Stop() {
  return Guarded([&] {
    StopDevice();
    Deliver();
    if (FQueue.CompleteStartedHead(TWaveDirection::Input)) RequestSignal();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaInputStream::Reset() {
  return Guarded([&] {
    StopDevice();
    Deliver();
    if (!FQueue.Empty()) RequestSignal();
    FQueue.CompleteAll(TWaveDirection::Input);
    FFifo.Clear();
    FBytesDelivered = 0;
    if (!FGone) {
      int err = FPcm->Prepare();
      if (err < 0) Fail("snd_pcm_prepare", err);
    }
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaInputStream::GetPosition(MMTIME& Time) {
  return Guarded([&] {
    kit::FillPosition(Time, FBytesDelivered, FFormat);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaInputStream::GetPosition64(TWavePosition& Position) {
  return Guarded([&] {
    Position = kit::Position64(FBytesDelivered, FFormat);
    return MMSYSERR_NOERROR;
  });
}

void TAlsaInputStream::EndQueued() {
  FRunning = false;
  Deliver();
  FQueue.CompleteAll(TWaveDirection::Input);
}

void TAlsaInputStream::Deliver() {
  while (!FQueue.Empty() && FFifo.Size() > 0) {
    uint32_t n = static_cast<uint32_t>(FFifo.Pop(FQueue.HeadCursor(), FQueue.HeadRemaining()));
    FQueue.Advance(n);
    FBytesDelivered += n;
    if (FQueue.HeadRemaining() == 0) {
      FQueue.CompleteHead(TWaveDirection::Input);
      RequestSignal();
    }
  }
}

bool TAlsaInputStream::Recover() {
  // The device overran before we read it: count what it missed (once for all retries), start
  // it again.
  if (FirstXrunOfSeries()) FStatus.CountXrun(FPcm->XrunLength());
  int err = FPcm->Prepare();
  if (err >= 0) err = FPcm->Start();
  if (err < 0 && Fail("snd_pcm_start", err)) return false;
  const bool ok = err >= 0 && FPcm->Avail() != -EPIPE;
  return !NoteRecovery(ok) && ok;
}

int TAlsaInputStream::FifoDueInMs() {
  const auto now = std::chrono::steady_clock::now();
  if (!FUnqueued) {
    FUnqueued = true;
    FUnqueuedSince = now;
  }
  const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - FUnqueuedSince).count();
  const int grace = FramesMs(FPcm->BufferFrames() / 4);
  return waited >= grace ? 0 : static_cast<int>(grace - waited);
}

TAlsaInputStream::TReadStop TAlsaInputStream::Capture(bool IntoFifo) {
  bool recovered = false;
  for (;;) {
    size_t room = FFifo.Free() / FBlockAlign;
    if (room == 0) return TReadStop::Full;
    snd_pcm_sframes_t avail = FPcm->Avail();
    if (avail == -EPIPE) {
      if (recovered || !Recover()) return FGone ? TReadStop::Failed : TReadStop::Recovering;
      recovered = true;
      continue;
    }
    if (avail < 0) {
      Fail("snd_pcm_avail", static_cast<int>(avail));
      return TReadStop::Failed;
    }
    if (avail == 0) return TReadStop::Empty;
    if (!IntoFifo && FQueue.Empty() && FifoDueInMs() > 0) return TReadStop::Unqueued;
    // Frames are read where they are kept: straight into the buffer being filled while nothing
    // waits in the FIFO, else into the FIFO's free room.
    const bool direct = FFifo.Size() == 0 && !FQueue.Empty() && FQueue.HeadRemaining() >= FBlockAlign;
    size_t span = 0;
    uint8_t* to = direct ? FQueue.HeadCursor() : FFifo.FreeSpan(span);
    const size_t want =
        std::min<size_t>((direct ? FQueue.HeadRemaining() : span) / FBlockAlign, static_cast<size_t>(avail));
    snd_pcm_sframes_t r = FPcm->Read(to, want);
    if (r == -EAGAIN) return TReadStop::Empty;
    if (r == -EPIPE) continue;
    if (r < 0) {
      Fail("snd_pcm_readi", static_cast<int>(r));
      return TReadStop::Failed;
    }
    if (r == 0) return TReadStop::NoProgress;
    NoteTransfer();
    const size_t bytes = static_cast<size_t>(r) * FBlockAlign;
    if (!direct) {
      FFifo.Commit(bytes);
      continue;
    }
    FQueue.Advance(static_cast<uint32_t>(bytes));
    FBytesDelivered += bytes;
    if (FQueue.HeadRemaining() == 0) {
      FQueue.CompleteHead(TWaveDirection::Input);
      RequestSignal();
    }
  }
}

TAlsaInputStream::TWait TAlsaInputStream::Step() {
  if (!FRunning) return {};
  snd_pcm_state_t st = FPcm->State();
  if (st == SND_PCM_STATE_SUSPENDED) {
    int err = FPcm->Resume();
    if (err == -EAGAIN) return {false, PeriodMs()};
    if (err < 0 && ((err = FPcm->Prepare()) < 0 || (err = FPcm->Start()) < 0)) Fail("snd_pcm_start", err);
  } else if (st == SND_PCM_STATE_DISCONNECTED) {
    Fail("snd_pcm_state", -ENODEV);
  }
  if (FGone) return {};
  TReadStop stop = TReadStop::Full;
  // What the FIFO holds goes to the buffers first, so that reads go straight into a queued buffer
  // once it is empty; and between reads, so a FIFO full of data for waiting buffers does not
  // stall capture.
  Deliver();
  for (;;) {
    stop = Capture(false);
    size_t before = FFifo.Size();
    Deliver();
    if (stop != TReadStop::Full || FFifo.Size() == before) break;
  }
  if (FGone || stop == TReadStop::Failed) return {};
  switch (stop) {
    case TReadStop::Full:
      return {};  // woken when a buffer arrives
    case TReadStop::NoProgress:
    case TReadStop::Recovering:
      return {false, PeriodMs()};
    case TReadStop::Unqueued:
      return {false, FifoDueInMs()};  // or woken when a buffer arrives
    default:
      // On the device's descriptors, which say when a period has come in; but never longer than
      // half the buffer, in case a sound server's plugin signals late: the other half still fits.
      return {true, FramesMs(FPcm->BufferFrames() / 2)};
  }
}

}  // namespace tonvale::alsa
