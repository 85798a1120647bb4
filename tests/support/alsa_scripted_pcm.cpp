// SPDX-License-Identifier: MIT
#if TONVALE_HAVE_ALSA
#include "alsa_scripted_pcm.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tonvale::testing {

// FrameBytes divides byte counts throughout, so it must not be zero. Capacity is in frames and
// serves as the buffer size in both directions.
TScript::TScript(uint32_t FrameBytes, snd_pcm_uframes_t Capacity)
    : FFrameBytes(FrameBytes), FCapacity(Capacity) {
  // Non-blocking, so that the read in PollDone() returns at once when nothing was signalled.
  FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TScript::~TScript() {
  if (FEventFd >= 0) close(FEventFd);
}

// Adds one to the event counter, which makes the descriptor readable. Several calls before the
// stream reads it merge into a single wake-up. The callers release FLock first, so a woken stream
// does not run straight into a held lock.
void TScript::Notify() {
  uint64_t one = 1;
  ssize_t r = write(FEventFd, &one, sizeof one);
  (void)r;
}

void TScript::Feed(const std::vector<uint8_t>& Bytes) {
  {
    std::lock_guard<std::mutex> lk(FLock);
    FInput.insert(FInput.end(), Bytes.begin(), Bytes.end());
    const size_t frames = FInput.size() / FFrameBytes;
    // Only a running stream overruns; before Start() the input may pile up beyond the capacity.
    // With 4-byte frames and a capacity of 4, 16 unread bytes still fit, while 20 bytes make 5
    // frames: all are dropped and 5 is kept as the xrun's length.
    if (FState == SND_PCM_STATE_RUNNING && frames > FCapacity) {
      FXrunFrames = frames;
      FInput.clear();
      FState = SND_PCM_STATE_XRUN;
    }
  }
  Notify();
}

size_t TScript::Unread() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FInput.size();
}

void TScript::Consume(snd_pcm_uframes_t Frames) {
  {
    std::lock_guard<std::mutex> lk(FLock);
    // The clamp keeps the unsigned count from wrapping below zero. Reaching zero does not cause an
    // xrun by itself; a test calls Underrun() for that.
    FHeld -= std::min(FHeld, Frames);
  }
  Notify();
}

// Only the held count is cleared: FOutput keeps everything written, so Written() still includes
// the frames from before the xrun.
void TScript::Underrun(uint64_t MissedFrames) {
  {
    std::lock_guard<std::mutex> lk(FLock);
    FHeld = 0;
    FXrunFrames = MissedFrames;
    FState = SND_PCM_STATE_XRUN;
  }
  Notify();
}

void TScript::ActLikeASoundServer(snd_pcm_uframes_t Latency) {
  std::lock_guard<std::mutex> lk(FLock);
  FLatency = Latency;
}

void TScript::RunDry() {
  {
    std::lock_guard<std::mutex> lk(FLock);
    FHeld = 0;
    FXrunFrames = 0;
    FState = SND_PCM_STATE_XRUN;
    FXrunHidden = FLatency > 0;
  }
  Notify();
}

std::vector<uint8_t> TScript::Written() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FOutput;
}

snd_pcm_uframes_t TScript::Held() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FHeld;
}

// Error is a negative errno value, handed back unchanged by the PCM's calls. It stays in force
// until it is replaced, and 0 lifts it.
void TScript::FailWith(int Error) {
  {
    std::lock_guard<std::mutex> lk(FLock);
    FError = Error;
  }
  Notify();
}

snd_pcm_state_t TScript::State() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FState;
}

bool TScript::Closed() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FClosed;
}

class TScriptedPcm final : public alsa::TAlsaPcm {
 public:
  TScriptedPcm(std::shared_ptr<TScript> Script, snd_pcm_uframes_t Period, bool Capture)
      : S(std::move(Script)), FPeriod(Period), FCapture(Capture) {}
  ~TScriptedPcm() override {
    std::lock_guard<std::mutex> lk(S->FLock);
    S->FClosed = true;
  }

  snd_pcm_sframes_t Avail() override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    S->FXrunHidden = false;
    if (S->FState == SND_PCM_STATE_XRUN) return -EPIPE;
    // Capture streams read FInput; playback streams have room for what is not held.
    if (FCapture) return static_cast<snd_pcm_sframes_t>(S->FInput.size() / S->FFrameBytes);
    return static_cast<snd_pcm_sframes_t>(S->FCapacity - S->FHeld);
  }
  snd_pcm_sframes_t Write(const void* Data, snd_pcm_uframes_t Frames) override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    S->FXrunHidden = false;
    if (S->FState == SND_PCM_STATE_XRUN) return -EPIPE;
    snd_pcm_uframes_t n = std::min(Frames, S->FCapacity - S->FHeld);
    if (n == 0) return -EAGAIN;
    const auto* p = static_cast<const uint8_t*>(Data);
    S->FOutput.insert(S->FOutput.end(), p, p + n * S->FFrameBytes);
    S->FHeld += n;
    if (S->FState == SND_PCM_STATE_PREPARED && S->FHeld == S->FCapacity) S->FState = SND_PCM_STATE_RUNNING;
    return static_cast<snd_pcm_sframes_t>(n);
  }
  snd_pcm_sframes_t Read(void* Data, snd_pcm_uframes_t Frames) override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    if (S->FState == SND_PCM_STATE_XRUN) return -EPIPE;
    size_t n = std::min<size_t>(Frames, S->FInput.size() / S->FFrameBytes);
    if (n == 0) return -EAGAIN;
    std::memcpy(Data, S->FInput.data(), n * S->FFrameBytes);
    S->FInput.erase(S->FInput.begin(), S->FInput.begin() + static_cast<ptrdiff_t>(n * S->FFrameBytes));
    return static_cast<snd_pcm_sframes_t>(n);
  }
  int Delay(snd_pcm_sframes_t& Frames) override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    if (S->FState == SND_PCM_STATE_XRUN && S->FLatency == 0) return -EPIPE;
    Frames = static_cast<snd_pcm_sframes_t>(S->FHeld + S->FLatency);
    return 0;
  }
  snd_pcm_state_t State() override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError == -ENODEV) return SND_PCM_STATE_DISCONNECTED;
    return S->FXrunHidden ? SND_PCM_STATE_RUNNING : S->FState;
  }
  int Prepare() override { return Set(SND_PCM_STATE_PREPARED); }
  int Start() override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    if (S->FState != SND_PCM_STATE_PREPARED) return -EBADFD;
    S->FState = SND_PCM_STATE_RUNNING;
    return 0;
  }
  int Drop() override {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    S->FHeld = 0;
    S->FState = SND_PCM_STATE_SETUP;
    return 0;
  }
  int Pause(bool Enable) override { return Set(Enable ? SND_PCM_STATE_PAUSED : SND_PCM_STATE_RUNNING); }
  int Resume() override { return -ENOSYS; }
  bool CanPause() const override { return true; }
  uint64_t XrunLength() override {
    std::lock_guard<std::mutex> lk(S->FLock);
    return S->FXrunFrames;
  }
  void PollDescriptors(std::vector<pollfd>& Fds) override { Fds = {{S->FEventFd, POLLIN, 0}}; }
  void PollDone(std::vector<pollfd>&) override {
    uint64_t v;
    ssize_t r = read(S->FEventFd, &v, sizeof v);
    (void)r;
  }
  snd_pcm_uframes_t PeriodFrames() const override { return FPeriod; }
  snd_pcm_uframes_t BufferFrames() const override { return S->FCapacity; }

 private:
  int Set(snd_pcm_state_t State) {
    std::lock_guard<std::mutex> lk(S->FLock);
    if (S->FError) return S->FError;
    S->FState = State;
    S->FXrunHidden = false;
    if (State == SND_PCM_STATE_PREPARED) S->FXrunFrames = 0;
    return 0;
  }
  std::shared_ptr<TScript> S;
  snd_pcm_uframes_t FPeriod;
  const bool FCapture;
};

std::unique_ptr<alsa::TAlsaPcm> MakeScriptedPcm(std::shared_ptr<TScript> Script, snd_pcm_uframes_t Period,
                                                TWaveDirection Direction) {
  return std::make_unique<TScriptedPcm>(std::move(Script), Period, Direction == TWaveDirection::Input);
}

}  // namespace tonvale::testing
#endif
