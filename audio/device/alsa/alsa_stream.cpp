#include "alsa/alsa_stream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tonvale::alsa {

TAlsaStream::TAlsaStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format, TWaveCallback Callback)
    : FPcm(std::move(Pcm)), FFormat(Format), FCallback(Callback), FBlockAlign(Format.nBlockAlign) {
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TAlsaStream::~TAlsaStream() {
  // A derived stream stops the thread in its own destructor (Close); this only frees.
  if (FWakeFd >= 0) ::close(FWakeFd);
}

void TAlsaStream::StartThread() { FThread = std::thread([this] { Run(); }); }

void TAlsaStream::Wake() {
  uint64_t one = 1;
  if (FWakeFd >= 0) {
    ssize_t r = ::write(FWakeFd, &one, sizeof one);
    (void)r;
  }
}

MMRESULT TAlsaStream::Close() {
  {
    std::lock_guard<std::mutex> lk(FLock);
    if (FClosed) return MMSYSERR_NOERROR;
    FQuit = true;
  }
  Wake();
  if (FThread.joinable()) FThread.join();
  std::lock_guard<std::mutex> lk(FLock);
  FClosed = true;
  FPcm.reset();
  return MMSYSERR_NOERROR;
}

TWaveXrunStats TAlsaStream::XrunStats() const {
  TWaveXrunStats s;
  s.Count = FXrunCount.load(std::memory_order_relaxed);
  s.Frames = FXrunFrames.load(std::memory_order_relaxed);
  return s;
}

std::string TAlsaStream::NativeError() const {
  std::lock_guard<std::mutex> lk(FNativeLock);
  return FNative;
}

void TAlsaStream::SetNative(std::string Text) {
  std::lock_guard<std::mutex> lk(FNativeLock);
  FNative = std::move(Text);
}

void TAlsaStream::CountXrun(uint64_t Frames) {
  FXrunCount.fetch_add(1, std::memory_order_relaxed);
  FXrunFrames.fetch_add(Frames, std::memory_order_relaxed);
}

int TAlsaStream::PeriodMs() const {
  uint64_t ms = static_cast<uint64_t>(FPcm->PeriodFrames()) * 1000 / FFormat.nSamplesPerSec;
  return ms < 1 ? 1 : static_cast<int>(ms);
}

bool TAlsaStream::Fail(const char* Call, int Error) {
  if (Error == -EAGAIN || Error == -EINTR) return false;
  SetNative(NativeErrorText(Call, Error));
  if (Error == -EPIPE || Error == -ESTRPIPE) return false;
  if (!FGone) {
    FGone = true;
    EndQueued();
    RequestSignal();
  }
  return true;
}

void TAlsaStream::SignalIfPending() {
  bool signal;
  {
    std::lock_guard<std::mutex> lk(FLock);
    signal = FSignalPending;
    FSignalPending = false;
  }
  if (signal) FCallback.Signal();
}

void TAlsaStream::Run() {
  std::unique_lock<std::mutex> lk(FLock);
  while (!FQuit) {
    TWait wait = (FGone || !FPcm) ? TWait{} : Step();
    const bool signal = FSignalPending;
    FSignalPending = false;
    FFds.clear();
    if (wait.Device && !FGone) FPcm->PollDescriptors(FFds);
    const size_t deviceFds = FFds.size();
    FFds.push_back({FWakeFd, POLLIN, 0});
    lk.unlock();
    if (signal) FCallback.Signal();
    int r = ::poll(FFds.data(), FFds.size(), wait.TimeoutMs);
    if (r > 0 && (FFds.back().revents & POLLIN)) {
      uint64_t v;
      ssize_t n = ::read(FWakeFd, &v, sizeof v);
      (void)n;
    }
    lk.lock();
    if (deviceFds > 0 && r > 0 && !FGone && FPcm) {
      FFds.pop_back();
      FPcm->PollDone(FFds);
    }
  }
}

}  // namespace tonvale::alsa
