// SPDX-License-Identifier: MIT
#include "alsa/alsa_stream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "alsa/alsa_input_stream.h"
#include "alsa/alsa_output_stream.h"
#include "tonvale/platform/futex.h"

namespace tonvale::alsa {

namespace {

// A resource the stream could not get: memory and threads are "no memory", anything else
// (descriptors used up) the unspecified error; Native keeps the system's reason.
MMRESULT ResourceFailure(const char* Call, int Errno, std::string& Native) {
  // Errno comes in positive and is negated here, so NativeErrorText gets the same sign as the PCM
  // results that Fail passes to it.
  Native = NativeErrorText(Call, -Errno);
  return Errno == ENOMEM || Errno == EAGAIN ? MMSYSERR_NOMEM : MMSYSERR_ERROR;
}

}  // namespace

size_t ChunkFrames(const WAVEFORMATEX& Format, snd_pcm_uframes_t PeriodFrames) {
  const size_t most = std::max<size_t>(kMaxChunkBytes / Format.nBlockAlign, 1);
  // The byte cap wins over the floor of 256. A 64-frame period of 4-byte frames gives 256, while
  // frames of 65535 bytes are held to 1048576 / 65535 = 16.
  return std::min<size_t>(std::max<size_t>(PeriodFrames, 256), most);
}

TAlsaStream::TAlsaStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format, TWaveCallback Callback)
    : TKitStream(Callback), FPcm(std::move(Pcm)), FFormat(Format), FBlockAlign(Format.nBlockAlign) {}

std::thread StartStdThread(std::function<void()> Body) { return std::thread(std::move(Body)); }

MMRESULT TAlsaStream::Begin(std::string& Native, TThreadStart Start) {
  // The descriptor and the buffers come before the thread, which may run its first Step before
  // Start has even returned. After a failure the descriptor stays in FWakeFd for the destructor to
  // close.
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) return ResourceFailure("eventfd", errno, Native);
  try {
    if (!Reserve()) return ResourceFailure("stream buffers", ENOMEM, Native);
  } catch (const std::bad_alloc&) {
    return ResourceFailure("stream buffers", ENOMEM, Native);
  }
  try {
    FThread = Start([this] { Run(); });
  } catch (const std::system_error& e) {
    return ResourceFailure("pthread_create", e.code().value(), Native);
  } catch (const std::bad_alloc&) {
    return ResourceFailure("pthread_create", ENOMEM, Native);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT CreateAlsaStream(TWaveDirection Direction, std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format,
                          TWaveCallback Callback, std::unique_ptr<TWaveStream>& Stream, std::string& Native,
                          TThreadStart Start) {
  std::unique_ptr<TAlsaStream> stream;
  try {
    if (Direction == TWaveDirection::Output)
      stream = std::make_unique<TAlsaOutputStream>(std::move(Pcm), Format, Callback);
    else
      stream = std::make_unique<TAlsaInputStream>(std::move(Pcm), Format, Callback);
  } catch (const std::bad_alloc&) {
    return ResourceFailure("stream", ENOMEM, Native);
  }
  // A stream that did not begin is destroyed here, which closes its PCM.
  if (MMRESULT r = stream->Begin(Native, Start)) return r;
  // The caller's pointer is set only once Begin has succeeded; on failure it keeps what it held.
  Stream = std::move(stream);
  return MMSYSERR_NOERROR;
}

TAlsaStream::~TAlsaStream() {
  // A derived stream stops the thread in its own destructor (Close); this only frees.
  if (FWakeFd >= 0) ::close(FWakeFd);
}

void TAlsaStream::Perform(uint32_t Requests) {
  if (Requests & kWake) Wake();
}

void TAlsaStream::Wake() {
  FWakeWord.fetch_add(1, std::memory_order_release);
  futex::Wake(FWakeWord);
}

MMRESULT TAlsaStream::Submit(WAVEHDR* Header) {
  return Guarded([&] {
    if (!FAimed) AimPeriod(Header->dwBufferLength);
    try {
      Enqueue(Header);
    } catch (const std::bad_alloc&) {
      return MMSYSERR_NOMEM;
    }
    RequestWake();
    return MMSYSERR_NOERROR;
  });
}

void TAlsaStream::AimPeriod(uint32_t BufferBytes) {
  FAimed = true;
  const snd_pcm_uframes_t frames = std::max<snd_pcm_uframes_t>(BufferBytes / FBlockAlign, 1);
  if (frames < FPcm->PeriodFrames()) FPcm->SetPeriod(frames);
}

MMRESULT TAlsaStream::GetLatency(TWaveLatency& Latency) {
  return Guarded([&] {
    Latency = {static_cast<uint32_t>(FPcm->PeriodFrames()), static_cast<uint32_t>(FPcm->BufferFrames())};
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TAlsaStream::Close() {
  {
    std::lock_guard<std::mutex> lk(FLock);
    // A repeated Close ends here and reports success.
    if (FClosed) return MMSYSERR_NOERROR;
    FQuit = true;
  }
  // The thread waits in poll or on FWakeWord; either way it sees FQuit.
  Wake();
  // Close does not know which wait the thread is in, so it uses both wake-ups. The eventfd stays
  // readable until read, so even a poll that starts later returns at once.
  if (FWakeFd >= 0) {
    const uint64_t one = 1;
    ssize_t r = ::write(FWakeFd, &one, sizeof one);
    (void)r;
  }
  // FLock must be free during the join, because Run has to take it again before it can see FQuit
  // and leave. The PCM goes only afterwards, when no Step can be using it.
  if (FThread.joinable()) FThread.join();
  std::lock_guard<std::mutex> lk(FLock);
  FClosed = true;
  FPcm.reset();
  return MMSYSERR_NOERROR;
}

int TAlsaStream::PeriodMs() const {
  // Rounded down, but at least 1 so that a wait never becomes a spin: 1024 frames at 48000 Hz give
  // 21 ms, and 32 frames give 0, raised to 1.
  uint64_t ms = static_cast<uint64_t>(FPcm->PeriodFrames()) * 1000 / FFormat.nSamplesPerSec;
  return ms < 1 ? 1 : static_cast<int>(ms);
}

int TAlsaStream::FramesMs(uint64_t Frames) const {
  // Adding the rate less one rounds up: at 48000 Hz, 480 frames give 10 ms and 481 give 11.
  const uint64_t ms = (Frames * 1000 + FFormat.nSamplesPerSec - 1) / FFormat.nSamplesPerSec;
  return static_cast<int>(std::clamp<uint64_t>(ms, 1, 60000));
}

bool TAlsaStream::Fail(const char* Call, int Error) {
  if (Error == -EAGAIN || Error == -EINTR) return false;
  FStatus.SetNative(NativeErrorText(Call, Error));
  if (Error == -EPIPE || Error == -ESTRPIPE) return false;
  if (EndStream()) RequestSignal();
  return true;
}

bool TAlsaStream::NoteRecovery(bool Ok) {
  const auto now = std::chrono::steady_clock::now();
  if (!FRecovering) {
    FRecovering = true;
    FRecoveringSince = now;
  }
  if (Ok || now - FRecoveringSince < std::chrono::milliseconds(kLostAfterMs) || FGone) return FGone;
  FStatus.SetNative("the device stayed in xrun through every recovery for " + std::to_string(kLostAfterMs) +
            " ms (snd_pcm_prepare: " + snd_strerror(-EPIPE) + "): it is gone");
  if (EndStream()) RequestSignal();
  return true;
}

void TAlsaStream::Run() {
  std::unique_lock<std::mutex> lk(FLock);
  while (!FQuit) {
    TWait wait = (FGone || !FPcm) ? TWait{} : Step();
    const bool signal = TakeRequest(kSignal);
    FFds.clear();
    if (wait.Device && !FGone) FPcm->PollDescriptors(FFds);
    FAwaitsDevice = !FFds.empty();
    FAwake.store(false, std::memory_order_relaxed);
    // A wait with no descriptor of the device's needs no poll: a wake-up then costs one system
    // call on each side.
    if (FAwaitsDevice) WaitForDevice(lk, signal, wait.TimeoutMs);
    else WaitForWake(lk, signal, wait.TimeoutMs);
    FAwaitsDevice = FWakeSent = false;
  }
}

void TAlsaStream::WaitForDevice(std::unique_lock<std::mutex>& Lock, bool Signal, int TimeoutMs) {
  const size_t deviceFds = FFds.size();
  // The wake-up descriptor goes last, where back() finds it, and is cut off again before the PCM
  // reads its own results.
  FFds.push_back({FWakeFd, POLLIN, 0});
  Lock.unlock();
  if (Signal) FCallback.Signal();
  int r = ::poll(FFds.data(), FFds.size(), TimeoutMs);
  FAwake.store(true, std::memory_order_release);
  if (r > 0 && (FFds.back().revents & POLLIN)) {
    uint64_t v;
    ssize_t n = ::read(FWakeFd, &v, sizeof v);
    (void)n;
  }
  Lock.lock();
  // FLock was free during the poll, so another call may have ended the stream meanwhile; the state
  // is checked again.
  if (r > 0 && !FGone && FPcm) {
    FFds.resize(deviceFds);
    FPcm->PollDone(FFds);
  }
}

void TAlsaStream::WaitForWake(std::unique_lock<std::mutex>& Lock, bool Signal, int TimeoutMs) {
  // A wake-up given after this read changes the word, and the wait returns at once.
  const uint32_t seen = FWakeWord.load(std::memory_order_acquire);
  Lock.unlock();
  if (Signal) FCallback.Signal();
  const futex::TDeadline deadline = futex::DeadlineIn(TimeoutMs < 0 ? 0 : static_cast<uint32_t>(TimeoutMs));
  futex::Wait(FWakeWord, seen, TimeoutMs < 0 ? nullptr : &deadline);
  FAwake.store(true, std::memory_order_release);
  Lock.lock();
}

}  // namespace tonvale::alsa
