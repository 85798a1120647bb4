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
    : FFamily(Family), FFormat(Format), FCallback(Callback) {}

TWinmmStream::~TWinmmStream() {
  if (FThread.joinable()) {
    ::SetEvent(FQuitEvent);
    FThread.join();
  }
  if (FHandle != nullptr) {
    std::lock_guard lock(FLock);
    TakeAll();
    FFamily.Close(FHandle);
  }
  if (FDoneEvent != nullptr) ::CloseHandle(FDoneEvent);
  if (FQuitEvent != nullptr) ::CloseHandle(FQuitEvent);
}

MMRESULT TWinmmStream::Open(UINT Device) {
  FDoneEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  FQuitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (FDoneEvent == nullptr || FQuitEvent == nullptr) {
    FNative = "CreateEventW: error " + std::to_string(::GetLastError());
    return MMSYSERR_NOMEM;
  }
  if (const MMRESULT r = FFamily.Open(&FHandle, Device, &FFormat, FDoneEvent)) {
    FHandle = nullptr;
    FNative = NativeText(FFamily, FFamily.Direction == TWaveDirection::Output ? "waveOutOpen" : "waveInOpen", r);
    return r;
  }
  try {
    FThread = std::thread(&TWinmmStream::Run, this);
  } catch (const std::system_error& e) {
    FNative = std::string("the stream's thread: ") + e.what();
    return MMSYSERR_NOMEM;
  }
  return MMSYSERR_NOERROR;
}

template <typename TBody>
MMRESULT TWinmmStream::Guarded(MMRESULT Gone, const char* Call, TBody&& Body) {
  MMRESULT result = Gone;
  bool signal = false;
  {
    std::lock_guard lock(FLock);
    if (!FGone) {
      result = Body(signal);
      if (result == MMSYSERR_NODRIVER) signal |= End(NativeText(FFamily, Call, result));
      else if (result != MMSYSERR_NOERROR) FNative = NativeText(FFamily, Call, result);
    }
  }
  if (signal) FCallback.Signal();
  return result;
}

void TWinmmStream::Run() {
  const ::HANDLE events[2] = {FDoneEvent, FQuitEvent};
  while (WaitForMultipleObjects(2, events, FALSE, kLookEveryMs) != WAIT_OBJECT_0 + 1) {
    bool signal = false;
    {
      std::lock_guard lock(FLock);
      if (!FGone) signal = TakeDone() || CheckStall();
    }
    if (signal) FCallback.Signal();
  }
}

bool TWinmmStream::TakeDone() {
  bool any = false;
  while (!FLent.empty() && (FlagsOf(FLent.front()->System) & WHDR_DONE) != 0) {
    TLent& lent = *FLent.front();
    FFamily.Unprepare(FHandle, &lent.System);
    CompleteWaveHeader(lent.Owner, FFamily.Direction, lent.System.dwBytesRecorded);
    FLent.pop_front();
    any = true;
  }
  if (any) FStillSince = TClock::now();
  return any;
}

bool TWinmmStream::TakeAll() {
  if (FLent.empty()) return false;
  FFamily.Reset(FHandle);
  // The system gives every buffer back on a reset; one it kept still goes back to its owner,
  // and its header of ours is left to the system rather than freed under it.
  while (!FLent.empty()) {
    std::unique_ptr<TLent> lent = std::move(FLent.front());
    FLent.pop_front();
    const bool returned = (FlagsOf(lent->System) & WHDR_DONE) != 0;
    CompleteWaveHeader(lent->Owner, FFamily.Direction, returned ? lent->System.dwBytesRecorded : 0);
    if (returned && FFamily.Unprepare(FHandle, &lent->System) == MMSYSERR_NOERROR) continue;
    (void)lent.release();
  }
  return true;
}

bool TWinmmStream::End(const std::string& Why) {
  FNative = Why;
  const bool any = TakeAll();
  FGone = true;
  return any;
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
  const int64_t headMs = int64_t{FLent.front()->System.dwBufferLength} * 1000 / FFormat.nAvgBytesPerSec;
  const auto still = std::chrono::duration_cast<std::chrono::milliseconds>(now - FStillSince).count();
  if (still <= headMs + kStallMarginMs) return false;
  return End("the device stopped: its position did not move for " + std::to_string(still) + " ms");
}

MMRESULT TWinmmStream::Submit(WAVEHDR* Header) {
  return Guarded(MMSYSERR_NODRIVER, "submit", [&](bool&) {
    std::unique_ptr<TLent> lent;
    try {
      lent = std::make_unique<TLent>();
    } catch (const std::bad_alloc&) {
      return static_cast<MMRESULT>(MMSYSERR_NOMEM);
    }
    lent->Owner = Header;
    lent->System.lpData = Header->lpData;
    lent->System.dwBufferLength = Header->dwBufferLength;
    if (const MMRESULT r = FFamily.Prepare(FHandle, &lent->System)) return r;
    if (FLent.empty()) FStillSince = TClock::now();
    if (const MMRESULT r = FFamily.Submit(FHandle, &lent->System)) {
      FFamily.Unprepare(FHandle, &lent->System);
      return r;
    }
    FLent.push_back(std::move(lent));
    return static_cast<MMRESULT>(MMSYSERR_NOERROR);
  });
}

MMRESULT TWinmmStream::Reset() {
  return Guarded(MMSYSERR_NODRIVER, "reset", [&](bool& Signal) {
    Signal = TakeAll();
    FFamily.Reset(FHandle);  // the position back to 0 also with nothing lent
    FStarted = false;
    return static_cast<MMRESULT>(MMSYSERR_NOERROR);
  });
}

MMRESULT TWinmmStream::Start() {
  return Guarded(MMSYSERR_NODRIVER, "waveInStart", [&](bool&) {
    const MMRESULT r = ::waveInStart(In(FHandle));
    FStarted = r == MMSYSERR_NOERROR;
    FStillSince = TClock::now();
    return r;
  });
}

MMRESULT TWinmmStream::Stop() {
  return Guarded(MMSYSERR_NODRIVER, "waveInStop", [&](bool& Signal) {
    const MMRESULT r = ::waveInStop(In(FHandle));
    FStarted = false;
    Signal = TakeDone();
    return r;
  });
}

MMRESULT TWinmmStream::Pause() {
  return Guarded(MMSYSERR_NODRIVER, "waveOutPause", [&](bool&) {
    const MMRESULT r = ::waveOutPause(Out(FHandle));
    FPaused = FPaused || r == MMSYSERR_NOERROR;
    return r;
  });
}

MMRESULT TWinmmStream::Restart() {
  return Guarded(MMSYSERR_NODRIVER, "waveOutRestart", [&](bool&) {
    const MMRESULT r = ::waveOutRestart(Out(FHandle));
    if (r == MMSYSERR_NOERROR) FPaused = false, FStillSince = TClock::now();
    return r;
  });
}

MMRESULT TWinmmStream::GetPosition(MMTIME& Time) {
  return Guarded(MMSYSERR_NODRIVER, "position", [&](bool&) {
    MMTIME answer = Time;
    const MMRESULT r = FFamily.Position(FHandle, &answer);
    if (r == MMSYSERR_NOERROR) Time = answer;
    return r;
  });
}

MMRESULT TWinmmStream::GetVolume(uint32_t& Volume) {
  return Guarded(MMSYSERR_NODRIVER, "waveOutGetVolume", [&](bool&) {
    DWORD value = 0;
    const MMRESULT r = ::waveOutGetVolume(Out(FHandle), &value);
    if (r == MMSYSERR_NOERROR) Volume = value;
    return r;
  });
}

MMRESULT TWinmmStream::SetVolume(uint32_t Volume) {
  return Guarded(MMSYSERR_NODRIVER, "waveOutSetVolume", [&](bool&) { return ::waveOutSetVolume(Out(FHandle), Volume); });
}

MMRESULT TWinmmStream::Close() {
  if (FThread.joinable()) {
    ::SetEvent(FQuitEvent);
    FThread.join();
  }
  std::lock_guard lock(FLock);
  if (FHandle == nullptr) return MMSYSERR_NOERROR;
  TakeAll();
  const MMRESULT r = FFamily.Close(FHandle);
  if (r == MMSYSERR_NOERROR || FGone) {
    FHandle = nullptr;
    return MMSYSERR_NOERROR;
  }
  // Still open: the thread goes on serving it.
  FNative = NativeText(FFamily, "close", r);
  ::ResetEvent(FQuitEvent);
  FThread = std::thread(&TWinmmStream::Run, this);
  return r;
}

std::string TWinmmStream::NativeError() const {
  std::lock_guard lock(FLock);
  return FNative;
}

}  // namespace tonvale::winmm
