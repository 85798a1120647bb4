// SPDX-License-Identifier: MIT
#include "winmm/winmm_stream.h"

#include <atomic>
#include <new>
#include <system_error>

namespace tonvale::winmm {
namespace {

constexpr DWORD kLookEveryMs = 50;  // the thread looks at the position this often
constexpr int64_t kStallMarginMs = 2000;

uint32_t FlagsOf(WAVEHDR& Header) { return std::atomic_ref(Header.dwFlags).load(std::memory_order_acquire); }

::HWAVEOUT Out(void* Handle) { return static_cast<::HWAVEOUT>(Handle); }
::HWAVEIN In(void* Handle) { return static_cast<::HWAVEIN>(Handle); }

}  // namespace

TWinmmStream::TWinmmStream(const TWinmmFamily& Family, const WAVEFORMATEX& Format, TWaveCallback Callback)
    : TKitStream(Callback), FFamily(Family), FFormat(Format) {}

TWinmmStream::~TWinmmStream() {
  StopThread();
  if (FHandle != nullptr) {
    std::lock_guard lock(FLock);
    TakeAll();
    FFamily.Close(FHandle);
  }
  if (FDoneEvent != nullptr) ::CloseHandle(FDoneEvent);
  if (FQuitEvent != nullptr) ::CloseHandle(FQuitEvent);
}

void TWinmmStream::StopThread() {
  if (!FThread.joinable()) return;
  ::SetEvent(FQuitEvent);
  FThread.join();
}

MMRESULT TWinmmStream::Open(UINT Device) {
  FDoneEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  FQuitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (FDoneEvent == nullptr || FQuitEvent == nullptr) {
    FStatus.SetNative("CreateEventW: error " + std::to_string(::GetLastError()));
    return MMSYSERR_NOMEM;
  }
  if (const MMRESULT r = FFamily.Open(&FHandle, Device, &FFormat, FDoneEvent)) {
    FHandle = nullptr;
    FStatus.SetNative(NativeText(FFamily, FFamily.Direction == TWaveDirection::Output ? "waveOutOpen" : "waveInOpen", r));
    return r;
  }
  try {
    FThread = std::thread(&TWinmmStream::Run, this);
  } catch (const std::system_error& e) {
    FStatus.SetNative(std::string("the stream's thread: ") + e.what());
    return MMSYSERR_NOMEM;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TWinmmStream::Checked(const char* Call, MMRESULT Result) {
  if (Result == MMSYSERR_NODRIVER) End(NativeText(FFamily, Call, Result));
  else if (Result != MMSYSERR_NOERROR) FStatus.SetNative(NativeText(FFamily, Call, Result));
  return Result;
}

void TWinmmStream::Run() {
  const ::HANDLE events[2] = {FDoneEvent, FQuitEvent};
  while (WaitForMultipleObjects(2, events, FALSE, kLookEveryMs) != WAIT_OBJECT_0 + 1) {
    bool signal = false;
    {
      std::lock_guard lock(FLock);
      if (!Ended()) signal = TakeDone() || CheckStall();
    }
    if (signal) FCallback.Signal();
  }
}

bool TWinmmStream::TakeDone() {
  bool any = false;
  while (!FLent.empty() && (FlagsOf(*FLent.front()) & WHDR_DONE) != 0) {
    WAVEHDR& lent = *FLent.front();
    FFamily.Unprepare(FHandle, &lent);
    FQueue.Advance(FFamily.Direction == TWaveDirection::Input ? lent.dwBytesRecorded : lent.dwBufferLength);
    FQueue.CompleteHead(FFamily.Direction);
    FLent.pop_front();
    any = true;
  }
  if (any) FStillSince = TClock::now();
  return any;
}

void TWinmmStream::TakeAll() {
  if (FLent.empty()) return;
  FFamily.Reset(FHandle);
  // The system gives every buffer back on a reset; one it kept still goes back to its owner,
  // and its header of ours is left to the system rather than freed under it.
  while (!FLent.empty()) {
    std::unique_ptr<WAVEHDR> lent = std::move(FLent.front());
    FLent.pop_front();
    const bool returned = (FlagsOf(*lent) & WHDR_DONE) != 0;
    if (returned && FFamily.Direction == TWaveDirection::Input) FQueue.Advance(lent->dwBytesRecorded);
    FQueue.CompleteHead(FFamily.Direction);
    if (!returned || FFamily.Unprepare(FHandle, lent.get()) != MMSYSERR_NOERROR) (void)lent.release();
  }
  RequestSignal();
}

bool TWinmmStream::End(const std::string& Why) {
  FStatus.SetNative(Why);
  const bool any = !FLent.empty();
  EndStream();
  return any;
}

bool TWinmmStream::Moving() const {
  return !FLent.empty() && (FFamily.Direction == TWaveDirection::Output ? !FPaused : FStarted);
}

bool TWinmmStream::CheckStall() {
  if (!Moving()) {
    FStillSince = TClock::now();
    return false;
  }
  MMTIME time{};
  time.wType = TIME_BYTES;
  if (const MMRESULT r = FFamily.Position(FHandle, &time)) return End(NativeText(FFamily, "position", r));
  const auto now = TClock::now();
  if (time.u.cb != FLastBytes) {
    FLastBytes = time.u.cb;
    FStillSince = now;
    return false;
  }
  const int64_t headMs = int64_t{FLent.front()->dwBufferLength} * 1000 / FFormat.nAvgBytesPerSec;
  const auto still = std::chrono::duration_cast<std::chrono::milliseconds>(now - FStillSince).count();
  if (still <= headMs + kStallMarginMs) return false;
  return End("the device stopped: its position did not move for " + std::to_string(still) + " ms");
}

MMRESULT TWinmmStream::Submit(WAVEHDR* Header) {
  return Guarded([&]() -> MMRESULT {
    // Room in both queues first: nothing may fail once the system holds the buffer.
    try {
      FLent.push_back(std::make_unique<WAVEHDR>());
      try {
        FQueue.Push(Header);
      } catch (...) {
        FLent.pop_back();
        throw;
      }
    } catch (const std::bad_alloc&) {
      return MMSYSERR_NOMEM;
    }
    if (FLent.size() == 1) FStillSince = TClock::now();
    WAVEHDR& lent = *FLent.back();
    lent.lpData = Header->lpData;
    lent.dwBufferLength = Header->dwBufferLength;
    MMRESULT r = FFamily.Prepare(FHandle, &lent);
    if (r == MMSYSERR_NOERROR && (r = FFamily.Submit(FHandle, &lent)) != MMSYSERR_NOERROR)
      FFamily.Unprepare(FHandle, &lent);
    // A device that refuses a buffer it was given prepared and valid is taken for gone.
    if (r != MMSYSERR_NOERROR) End(NativeText(FFamily, "submit", r));
    return r;
  });
}

MMRESULT TWinmmStream::Reset() {
  return Guarded([&]() -> MMRESULT {
    TakeAll();
    FStarted = false;
    return Checked("reset", FFamily.Reset(FHandle));  // the position back to 0 also with nothing lent
  });
}

MMRESULT TWinmmStream::Start() {
  return Guarded([&]() -> MMRESULT {
    const MMRESULT r = Checked("waveInStart", ::waveInStart(In(FHandle)));
    FStarted = r == MMSYSERR_NOERROR;
    FStillSince = TClock::now();
    return r;
  });
}

MMRESULT TWinmmStream::Stop() {
  return Guarded([&]() -> MMRESULT {
    const MMRESULT r = Checked("waveInStop", ::waveInStop(In(FHandle)));
    FStarted = false;
    if (TakeDone()) RequestSignal();
    return r;
  });
}

MMRESULT TWinmmStream::Pause() {
  return Guarded([&]() -> MMRESULT {
    const MMRESULT r = Checked("waveOutPause", ::waveOutPause(Out(FHandle)));
    FPaused = FPaused || r == MMSYSERR_NOERROR;
    return r;
  });
}

MMRESULT TWinmmStream::Restart() {
  return Guarded([&]() -> MMRESULT {
    const MMRESULT r = Checked("waveOutRestart", ::waveOutRestart(Out(FHandle)));
    if (r == MMSYSERR_NOERROR) FPaused = false, FStillSince = TClock::now();
    return r;
  });
}

MMRESULT TWinmmStream::GetPosition(MMTIME& Time) {
  return Guarded([&]() -> MMRESULT {
    MMTIME answer = Time;
    const MMRESULT r = Checked("position", FFamily.Position(FHandle, &answer));
    if (r == MMSYSERR_NOERROR) Time = answer;
    return r;
  });
}

MMRESULT TWinmmStream::GetVolume(uint32_t& Volume) {
  return Guarded([&]() -> MMRESULT {
    DWORD value = 0;
    const MMRESULT r = Checked("waveOutGetVolume", ::waveOutGetVolume(Out(FHandle), &value));
    if (r == MMSYSERR_NOERROR) Volume = value;
    return r;
  });
}

MMRESULT TWinmmStream::SetVolume(uint32_t Volume) {
  return Guarded([&] { return Checked("waveOutSetVolume", ::waveOutSetVolume(Out(FHandle), Volume)); });
}

MMRESULT TWinmmStream::Close() {
  StopThread();
  std::lock_guard lock(FLock);
  if (FHandle == nullptr) return MMSYSERR_NOERROR;
  TakeAll();
  const MMRESULT r = FFamily.Close(FHandle);
  if (r == MMSYSERR_NOERROR || FGone) {
    FHandle = nullptr;
    FClosed = true;
    return MMSYSERR_NOERROR;
  }
  // Still open: the thread goes on serving it.
  FStatus.SetNative(NativeText(FFamily, "close", r));
  ::ResetEvent(FQuitEvent);
  FThread = std::thread(&TWinmmStream::Run, this);
  return r;
}

}  // namespace tonvale::winmm
