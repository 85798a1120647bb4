// SPDX-License-Identifier: MIT
// The waveform functions: validation, the handle table and the header flags, in front of the
// active driver.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <unordered_map>

#include "tonvale/platform/handle_table.h"
#include "tonvale/platform/text.h"
#include "tonvale/wave_driver.h"
#include "tonvale/waveform.h"

namespace tonvale {
namespace {

// One open device. Calls on it are serialised by Mutex; Stream is null once it was closed.
struct TOpenWave {
  TWaveDirection Direction;
  // The driver that opened the stream; calls on the handle go to it even after another driver
  // becomes active. Declared before Stream, so it is destroyed after it.
  std::shared_ptr<TWaveDriver> Driver;
  std::mutex Mutex;
  std::unique_ptr<TWaveStream> Stream;
};

// The open device each header was last submitted to, for the close check. A header leaves it
// when it is unprepared through any handle of its family, when it is submitted to another device
// and when its device closes: its owner may free it only after unpreparing it, so every header
// listed here is still alive and the check may read its WHDR_INQUEUE. The lock is taken last,
// under a device's lock, and never held while a driver runs.
class TSubmissions {
 public:
  void Submitted(WAVEHDR* Header, const TOpenWave* Wave) {
    std::lock_guard lock(FMutex);
    FOwner[Header] = Wave;
  }
  void Forget(WAVEHDR* Header) {
    std::lock_guard lock(FMutex);
    FOwner.erase(Header);
  }
  bool AnyQueued(const TOpenWave* Wave) {
    std::lock_guard lock(FMutex);
    for (const auto& [header, owner] : FOwner)
      if (owner == Wave && (std::atomic_ref(header->dwFlags).load(std::memory_order_acquire) & WHDR_INQUEUE))
        return true;
    return false;
  }
  void ForgetAll(const TOpenWave* Wave) {
    std::lock_guard lock(FMutex);
    std::erase_if(FOwner, [&](const auto& entry) { return entry.second == Wave; });
  }

 private:
  std::mutex FMutex;
  std::unordered_map<WAVEHDR*, const TOpenWave*> FOwner;
};

TSubmissions& Submissions() {
  static TSubmissions submissions;
  return submissions;
}

// The table lock is never held while a driver runs. Open streams still in it at exit are
// destroyed with it, which ends their drivers' threads.
THandleTable<TOpenWave>& Handles() {
  static THandleTable<TOpenWave> table(0x7A0000, 0x10);
  return table;
}

int64_t Arg(const void* Pointer) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(Pointer)); }

// Reports the call to the driver before anything else is checked. A result other than
// MMSYSERR_NOERROR is an injected answer that the caller returns at once. A null driver has
// nothing to say.
MMRESULT Before(TWaveDriver* Driver, const char* Function, std::initializer_list<int64_t> Args) {
  if (Driver == nullptr) return MMSYSERR_NOERROR;
  TWaveCall call;
  call.Function = Function;
  for (int64_t a : Args) {
    // Arguments beyond the record's room are dropped, so a longer list can't write past Args.
    if (call.ArgCount == static_cast<int>(std::size(call.Args))) break;
    call.Args[call.ArgCount++] = a;
  }
  return Driver->BeforeCall(call);
}

uint32_t LoadFlags(WAVEHDR* Header) {
  return std::atomic_ref(Header->dwFlags).load(std::memory_order_acquire);
}
void StoreFlags(WAVEHDR* Header, uint32_t Flags) {
  std::atomic_ref(Header->dwFlags).store(Flags, std::memory_order_release);
}

// Looks the handle up, gives the call to its driver's BeforeCall (the active driver's for an
// unknown handle), checks it belongs to Direction and is open, and runs Body with its lock held.
template <class TBody>
MMRESULT WithWave(const char* Function, TWaveDirection Direction, intptr_t Handle,
                  std::initializer_list<int64_t> Args, TBody&& Body) {
  // The shared pointer keeps the device alive until this function returns, even when Body closes
  // it and takes it out of the table. It is declared before the lock, so the mutex outlives its
  // guard.
  std::shared_ptr<TOpenWave> wave = Handle != 0 ? Handles().Find(Handle) : nullptr;
  std::shared_ptr<TWaveDriver> driver = wave ? wave->Driver : ActiveWaveDriver();
  // Comes before the handle check, so calls with a bad handle are reported to the driver as well.
  if (MMRESULT injected = Before(driver.get(), Function, Args)) return injected;
  // An input handle given to an output function is refused like an unknown one.
  if (!wave || wave->Direction != Direction) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(wave->Mutex);
  // Another thread may have closed the device between the lookup and the lock; CloseWave leaves
  // Stream null for this test.
  if (!wave->Stream) return MMSYSERR_INVALHANDLE;
  return Body(*wave);
}

template <class TBody>
MMRESULT WithHeader(const char* Function, TWaveDirection Direction, intptr_t Handle, WAVEHDR* Header,
                    uint32_t HeaderSize, TBody&& Body) {
  return WithWave(Function, Direction, Handle, {Handle, Arg(Header), HeaderSize}, [&](TOpenWave& wave) -> MMRESULT {
    if (Header == nullptr || HeaderSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return Body(wave);
  });
}

bool ValidLayout(const WAVEFORMATEX& F) {
  if (F.nChannels < 1 || F.nSamplesPerSec < 1) return false;
  uint64_t align = uint64_t{F.nChannels} * (F.wBitsPerSample / 8);
  if (align != F.nBlockAlign) return false;
  return uint64_t{F.nSamplesPerSec} * align == F.nAvgBytesPerSec;
}

bool ValidPcmBits(uint16_t Bits) { return Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32; }

// The tag an extensible format stands for: PCM or float, 0 for anything else.
// The system's declaration of the record holds the valid bits in a union; the sub-format is
// compared byte by byte, as the system's GUID and ours are laid out alike.
uint16_t ExtensibleTag(const WAVEFORMATEX& F) {
  if (F.cbSize < WAVEFORMATEXTENSIBLE_EXTRA) return 0;
  const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(F);
#ifdef _WIN32
  const uint16_t valid = x.Samples.wValidBitsPerSample;
#else
  const uint16_t valid = x.wValidBitsPerSample;
#endif
  if (valid != F.wBitsPerSample) return 0;
  // The sub-format is the format tag followed by the fixed tail of the media subtypes.
  static constexpr uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const auto* sub = reinterpret_cast<const uint8_t*>(&x.SubFormat);
  if (std::memcmp(sub + 2, kTail, sizeof kTail) != 0) return 0;
  uint16_t tag = 0;
  std::memcpy(&tag, sub, sizeof tag);
  return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT ? tag : 0;
}

// The plain PCM or float format that F stands for, as drivers take it; false when F is neither
// or is float and the driver carries none.
bool PlainFormat(const WAVEFORMATEX& F, const TWaveDriver& Driver, WAVEFORMATEX& Plain) {
  Plain = F;
  Plain.cbSize = 0;
  if (F.wFormatTag == WAVE_FORMAT_EXTENSIBLE) Plain.wFormatTag = ExtensibleTag(F);
  if (!ValidLayout(Plain)) return false;
  if (Plain.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return Plain.wBitsPerSample == 32 && Driver.CarriesFloat();
  return Plain.wFormatTag == WAVE_FORMAT_PCM && ValidPcmBits(Plain.wBitsPerSample);
}

MMRESULT CheckDevice(TWaveDriver& Driver, TWaveDirection Direction, int32_t Device) {
  if (Device < static_cast<int32_t>(WAVE_MAPPER)) return MMSYSERR_BADDEVICEID;
  // The mapper is the driver's to answer for, also when it lists no device.
  if (Device >= 0 && static_cast<uint32_t>(Device) >= Driver.DeviceCount(Direction)) return MMSYSERR_BADDEVICEID;
  return MMSYSERR_NOERROR;
}

// Copies Text as at most Room - 1 units and a NUL, never ending in half a surrogate pair.
void CopyText(const std::u16string& Text, char16_t* Out, size_t Room, bool NulWhenFull) {
  size_t n = std::min(Text.size(), NulWhenFull ? Room - 1 : Room);
  // If the cut falls behind the first half of a surrogate pair, that half is dropped too, as it
  // would not be valid text alone.
  if (n < Text.size() && n > 0 && Text[n - 1] >= 0xD800 && Text[n - 1] <= 0xDBFF) --n;
  std::copy_n(Text.data(), n, Out);
  // Clears the rest of the field, so nothing from an earlier use stays behind the text.
  std::fill(Out + n, Out + Room, u'\0');
}

uint32_t GetNumDevs(const char* Function, TWaveDirection Direction) {
  std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  // Having no driver is the same as having no devices; this function has no way to return an
  // error.
  if (!driver) return 0;
  // An injected value is the count.
  if (MMRESULT injected = Before(driver.get(), Function, {})) return injected;
  return driver->DeviceCount(Direction);
}

template <class TRecord>
MMRESULT GetDevCaps(const char* Function, TWaveDirection Direction, int32_t Device, TRecord* Caps,
                    uint32_t CapsSize) {
  std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  if (!driver) return MMSYSERR_NODRIVER;
  if (MMRESULT injected = Before(driver.get(), Function, {Device, Arg(Caps), CapsSize})) return injected;
  if (Caps == nullptr || CapsSize == 0) return MMSYSERR_INVALPARAM;
  if (MMRESULT r = CheckDevice(*driver, Direction, Device)) return r;
  TWaveDeviceCaps caps;
  if (MMRESULT r = driver->GetCaps(Direction, Device, caps)) return r;
  TRecord record{};
  record.wMid = caps.Mid;
  record.wPid = caps.Pid;
  record.vDriverVersion = caps.DriverVersion;
  CopyText(caps.Name, reinterpret_cast<char16_t*>(record.szPname), MAXPNAMELEN, false);
  record.dwFormats = caps.Formats;
  record.wChannels = caps.Channels;
  if constexpr (requires { record.dwSupport; }) record.dwSupport = caps.Support;
  std::memcpy(Caps, &record, std::min<size_t>(CapsSize, sizeof record));
  return MMSYSERR_NOERROR;
}

MMRESULT GetErrorText(const char* Function, TWaveDirection Direction, MMRESULT Error, char16_t* Text,
                      uint32_t TextSize) {
  std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  if (!driver) return MMSYSERR_NODRIVER;
  if (MMRESULT injected = Before(driver.get(), Function, {Error, Arg(Text), TextSize})) return injected;
  if (Text == nullptr || TextSize == 0) return MMSYSERR_INVALPARAM;
  std::u16string text;
  MMRESULT r = driver->GetErrorText(Direction, Error, text);
  // On failure the caller still gets an empty, terminated text along with the error.
  if (r != MMSYSERR_NOERROR) text.clear();
  // Only the units up to the NUL and that NUL are written.
  size_t n = std::min<size_t>(text.size(), TextSize - 1);
  // Text "ab" plus one surrogate pair is 4 units. With TextSize 4, n starts at 3 and would split
  // the pair, so it becomes 2 and "ab" is written.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, Text);
  Text[n] = u'\0';
  return r;
}

// The native error of the calling thread's last failed open, and the driver it came from.
struct TOpenFailure {
  std::weak_ptr<TWaveDriver> Driver;
  std::string Native;
};
thread_local TOpenFailure tLastOpenFailure;

// Opens through the driver; a failure's native error becomes the thread's last.
MMRESULT DriverOpen(const std::shared_ptr<TWaveDriver>& Driver, TWaveDirection Direction, int32_t Device,
                    const WAVEFORMATEX& Format, TWaveCallback Callback, std::unique_ptr<TWaveStream>* Stream) {
  std::string native;
  const MMRESULT r = Driver->Open(Direction, Device, Format, Callback, Stream, &native);
  if (r != MMSYSERR_NOERROR) tLastOpenFailure = {Driver, std::move(native)};
  return r;
}

MMRESULT OpenWave(const char* Function, TWaveDirection Direction, intptr_t* Handle, int32_t Device,
                  const WAVEFORMATEX* Format, uintptr_t Callback, uintptr_t Instance, uint32_t Flags) {
  std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  if (!driver) return MMSYSERR_NODRIVER;
  if (MMRESULT injected = Before(driver.get(), Function,
                                 {Arg(Handle), Device, Arg(Format), static_cast<int64_t>(Callback),
                                  static_cast<int64_t>(Instance), Flags}))
    return injected;
  const bool query = (Flags & WAVE_FORMAT_QUERY) != 0;
  const uint32_t callbackType = Flags & CALLBACK_TYPEMASK;
  if ((Flags & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) != 0) return MMSYSERR_INVALFLAG;
  if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_EVENT) return MMSYSERR_INVALFLAG;
  if (Format == nullptr || (!query && Handle == nullptr)) return MMSYSERR_INVALPARAM;
  if (!query && callbackType == CALLBACK_EVENT && Callback == 0) return MMSYSERR_INVALPARAM;
  if (MMRESULT r = CheckDevice(*driver, Direction, Device)) return r;
  WAVEFORMATEX format;
  if (!PlainFormat(*Format, *driver, format)) return WAVERR_BADFORMAT;
  TWaveCallback callback;
  if (callbackType == CALLBACK_EVENT) callback.Event = static_cast<HANDLE>(Callback);
  if (query) return DriverOpen(driver, Direction, Device, format, callback, nullptr);

  auto wave = std::make_shared<TOpenWave>();
  wave->Direction = Direction;
  wave->Driver = driver;
  if (MMRESULT r = DriverOpen(driver, Direction, Device, format, callback, &wave->Stream)) {
    wave->Stream.reset();
    return r;
  }
  if (!wave->Stream) return MMSYSERR_ERROR;
  *Handle = Handles().Add(std::move(wave));
  return MMSYSERR_NOERROR;
}

MMRESULT CloseWave(const char* Function, TWaveDirection Direction, intptr_t Handle) {
  return WithWave(Function, Direction, Handle, {Handle}, [&](TOpenWave& wave) -> MMRESULT {
    if (Submissions().AnyQueued(&wave)) return WAVERR_STILLPLAYING;
    if (MMRESULT r = wave.Stream->Close()) return r;
    wave.Stream.reset();
    Submissions().ForgetAll(&wave);
    Handles().Remove(Handle);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT PrepareHeader(const char* Function, TWaveDirection Direction, intptr_t Handle, WAVEHDR* Header,
                       uint32_t HeaderSize) {
  return WithHeader(Function, Direction, Handle, Header, HeaderSize, [&](TOpenWave&) {
    uint32_t flags = LoadFlags(Header);
    if (flags & WHDR_PREPARED) return MMSYSERR_NOERROR;  // also covers a queued header: not touched
    // Tested for unprepared headers; SubmitHeader tests again, as the caller can change the fields
    // in between.
    if (Header->lpData == nullptr || Header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    // Adds the one bit and keeps the others, such as WHDR_DONE, as they were.
    StoreFlags(Header, flags | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
  });
}

// Unpreparing a header that isn't prepared succeeds, and so does doing it twice.
MMRESULT UnprepareHeader(const char* Function, TWaveDirection Direction, intptr_t Handle, WAVEHDR* Header,
                         uint32_t HeaderSize) {
  return WithHeader(Function, Direction, Handle, Header, HeaderSize, [&](TOpenWave&) {
    uint32_t flags = LoadFlags(Header);
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Taken off the list while the header is surely alive: once this call returns, the owner may
    // free it, and AnyQueued would read freed memory.
    Submissions().Forget(Header);
    if (flags & WHDR_PREPARED) StoreFlags(Header, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT SubmitHeader(const char* Function, TWaveDirection Direction, intptr_t Handle, WAVEHDR* Header,
                      uint32_t HeaderSize) {
  return WithHeader(Function, Direction, Handle, Header, HeaderSize, [&](TOpenWave& wave) -> MMRESULT {
    uint32_t flags = LoadFlags(Header);
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (Header->lpData == nullptr || Header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    const uint32_t recorded = Header->dwBytesRecorded;
    // Listed before the driver has it: once it has, the header may complete and be unprepared
    // through another handle at any moment.
    Submissions().Submitted(Header, &wave);
    if (Direction == TWaveDirection::Input) Header->dwBytesRecorded = 0;
    StoreFlags(Header, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
    // Refused, or the driver failed on the way (an exception): the header is left as it was
    // given, queued nowhere.
    auto restore = [&] {
      Submissions().Forget(Header);
      if (Direction == TWaveDirection::Input) Header->dwBytesRecorded = recorded;
      StoreFlags(Header, flags);
    };
    MMRESULT r = MMSYSERR_NOERROR;
    try {
      r = wave.Stream->Submit(Header);
    } catch (...) {
      restore();
      throw;
    }
    if (r != MMSYSERR_NOERROR) restore();
    return r;
  });
}

MMRESULT GetPosition(const char* Function, TWaveDirection Direction, intptr_t Handle, MMTIME* Time,
                     uint32_t TimeSize) {
  return WithWave(Function, Direction, Handle, {Handle, Arg(Time), TimeSize}, [&](TOpenWave& wave) -> MMRESULT {
    if (Time == nullptr || TimeSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    MMTIME time{};
    time.wType = Time->wType;
    MMRESULT r = wave.Stream->GetPosition(time);
    if (r == MMSYSERR_NOERROR) *Time = time;
    return r;
  });
}

// For the calls whose one argument is the handle. The stream reference is valid only inside Body,
// while the device's lock is held.
template <class TBody>
MMRESULT StreamCall(const char* Function, TWaveDirection Direction, intptr_t Handle, TBody&& Body) {
  return WithWave(Function, Direction, Handle, {Handle}, [&](TOpenWave& wave) { return Body(*wave.Stream); });
}

MMRESULT GetValue(const char* Function, intptr_t Handle, uint32_t* Value,
                  MMRESULT (TWaveStream::*Get)(uint32_t&)) {
  return WithWave(Function, TWaveDirection::Output, Handle, {Handle, Arg(Value)}, [&](TOpenWave& wave) -> MMRESULT {
    if (Value == nullptr) return MMSYSERR_INVALPARAM;
    uint32_t value = 0;
    MMRESULT r = ((*wave.Stream).*Get)(value);
    if (r == MMSYSERR_NOERROR) *Value = value;
    return r;
  });
}

// Value isn't checked here; whether the device supports the setting is the stream's answer.
MMRESULT SetValue(const char* Function, intptr_t Handle, uint32_t Value, MMRESULT (TWaveStream::*Set)(uint32_t)) {
  return WithWave(Function, TWaveDirection::Output, Handle, {Handle, Value},
                  [&](TOpenWave& wave) { return ((*wave.Stream).*Set)(Value); });
}

// A record a stream fills (a 64-bit position, the latency): Out is written only on success.
template <class TRecord>
MMRESULT GetStreamRecord(const char* Function, TWaveDirection Direction, intptr_t Handle, TRecord* Out,
                         MMRESULT (TWaveStream::*Get)(TRecord&)) {
  return WithWave(Function, Direction, Handle, {Handle, Arg(Out)}, [&](TOpenWave& wave) -> MMRESULT {
    if (Out == nullptr) return MMSYSERR_INVALPARAM;
    TRecord record{};
    MMRESULT r = ((*wave.Stream).*Get)(record);
    if (r == MMSYSERR_NOERROR) *Out = record;
    return r;
  });
}

MMRESULT GetNativeRanges(const char* Function, TWaveDirection Direction, int32_t Device, TWaveNativeRanges* Ranges) {
  std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  if (!driver) return MMSYSERR_NODRIVER;
  if (MMRESULT injected = Before(driver.get(), Function, {Device, Arg(Ranges)})) return injected;
  if (Ranges == nullptr) return MMSYSERR_INVALPARAM;
  if (MMRESULT r = CheckDevice(*driver, Direction, Device)) return r;
  TWaveNativeRanges ranges;
  if (MMRESULT r = driver->GetNativeRanges(Direction, Device, ranges)) return r;
  *Ranges = ranges;
  return MMSYSERR_NOERROR;
}

MMRESULT GetXrunStats(const char* Function, TWaveDirection Direction, intptr_t Handle, TWaveXrunStats* Stats) {
  return WithWave(Function, Direction, Handle, {Handle, Arg(Stats)}, [&](TOpenWave& wave) -> MMRESULT {
    if (Stats == nullptr) return MMSYSERR_INVALPARAM;
    *Stats = wave.Stream->XrunStats();
    return MMSYSERR_NOERROR;
  });
}

std::string GetNativeError(const char* Function, TWaveDirection Direction, intptr_t Handle) {
  std::string text;
  if (Handle == 0) {
    // No handle: the calling thread's last failed open.
    std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
    if (!driver) return text;
    Before(driver.get(), Function, {Handle});
    return tLastOpenFailure.Driver.lock() == driver ? tLastOpenFailure.Native : text;
  }
  WithWave(Function, Direction, Handle, {Handle}, [&](TOpenWave& wave) -> MMRESULT {
    text = wave.Stream->NativeError();
    return MMSYSERR_NOERROR;
  });
  return text;
}

// Doesn't call BeforeCall, so these requests are not logged and can't be made to fail by
// injection.
std::string GetDeviceName(TWaveDirection Direction, int32_t Device) {
  std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  if (!driver || CheckDevice(*driver, Direction, Device) != MMSYSERR_NOERROR) return {};
  return driver->DeviceName(Direction, Device);
}

// No C++ exception leaves a waveform function: memory that cannot be had is MMSYSERR_NOMEM,
// any other failure MMSYSERR_ERROR.
template <class TCall>
MMRESULT NoThrow(TCall&& Call) noexcept {
  try {
    // Body, driver and handle table all run inside this try, and the locks they hold are released
    // as the exception unwinds.
    return Call();
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  } catch (...) {
    return MMSYSERR_ERROR;
  }
}

// The same for a call that answers a count or a text: Fallback on any failure.
template <class TValue, class TCall>
TValue NoThrowOr(TValue Fallback, TCall&& Call) noexcept {
  try {
    return Call();
  } catch (...) {
    return Fallback;
  }
}

// Short names for the wrappers below, which differ mostly in the direction and the function name
// they pass on.
constexpr TWaveDirection kOut = TWaveDirection::Output;
constexpr TWaveDirection kIn = TWaveDirection::Input;

}  // namespace

// Output.
uint32_t waveOutGetNumDevs() { return NoThrowOr(0u, [&] { return GetNumDevs("waveOutGetNumDevs", kOut); }); }
// The name string is what BeforeCall receives. FailCall and CallCount match on it, so it must stay
// equal to the function's name.
MMRESULT waveOutGetDevCapsW(int32_t DeviceID, WAVEOUTCAPSW* Caps, uint32_t CapsSize) {
  return NoThrow([&] { return GetDevCaps("waveOutGetDevCapsW", kOut, DeviceID, Caps, CapsSize); });
}
MMRESULT waveOutGetErrorTextW(MMRESULT Error, char16_t* Text, uint32_t TextSize) {
  return NoThrow([&] { return GetErrorText("waveOutGetErrorTextW", kOut, Error, Text, TextSize); });
}
// The result handle is written only when the open succeeds and isn't a query.
MMRESULT waveOutOpen(HWAVEOUT* WaveOut, int32_t DeviceID, const WAVEFORMATEX* Format, uintptr_t Callback,
                     uintptr_t Instance, uint32_t Flags) {
  return NoThrow([&] { return OpenWave("waveOutOpen", kOut, WaveOut, DeviceID, Format, Callback, Instance, Flags); });
}
MMRESULT waveOutClose(HWAVEOUT WaveOut) { return NoThrow([&] { return CloseWave("waveOutClose", kOut, WaveOut); }); }
MMRESULT waveOutPrepareHeader(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize) {
  return NoThrow([&] { return PrepareHeader("waveOutPrepareHeader", kOut, WaveOut, Header, HeaderSize); });
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize) {
  return NoThrow([&] { return UnprepareHeader("waveOutUnprepareHeader", kOut, WaveOut, Header, HeaderSize); });
}
// The header and its data must stay valid until WHDR_INQUEUE is cleared, because the driver reads
// them after this call has returned.
MMRESULT waveOutWrite(HWAVEOUT WaveOut, WAVEHDR* Header, uint32_t HeaderSize) {
  return NoThrow([&] { return SubmitHeader("waveOutWrite", kOut, WaveOut, Header, HeaderSize); });
}
MMRESULT waveOutPause(HWAVEOUT WaveOut) {
  return NoThrow([&] { return StreamCall("waveOutPause", kOut, WaveOut, [](TWaveStream& s) { return s.Pause(); }); });
}
MMRESULT waveOutRestart(HWAVEOUT WaveOut) {
  return NoThrow([&] {
    return StreamCall("waveOutRestart", kOut, WaveOut, [](TWaveStream& s) { return s.Restart(); });
  });
}
// Gives back all queued buffers and so clears the way for waveOutClose, which otherwise answers
// WAVERR_STILLPLAYING.
MMRESULT waveOutReset(HWAVEOUT WaveOut) {
  return NoThrow([&] { return StreamCall("waveOutReset", kOut, WaveOut, [](TWaveStream& s) { return s.Reset(); }); });
}
MMRESULT waveOutBreakLoop(HWAVEOUT WaveOut) {
  return NoThrow([&] {
    return StreamCall("waveOutBreakLoop", kOut, WaveOut, [](TWaveStream& s) { return s.BreakLoop(); });
  });
}
MMRESULT waveOutGetPosition(HWAVEOUT WaveOut, MMTIME* Time, uint32_t TimeSize) {
  return NoThrow([&] { return GetPosition("waveOutGetPosition", kOut, WaveOut, Time, TimeSize); });
}
MMRESULT waveOutGetVolume(HWAVEOUT WaveOut, uint32_t* Volume) {
  return NoThrow([&] { return GetValue("waveOutGetVolume", WaveOut, Volume, &TWaveStream::GetVolume); });
}
// The low word is the left channel's volume and the high word the right's, as in the Windows
// function.
MMRESULT waveOutSetVolume(HWAVEOUT WaveOut, uint32_t Volume) {
  return NoThrow([&] { return SetValue("waveOutSetVolume", WaveOut, Volume, &TWaveStream::SetVolume); });
}
MMRESULT waveOutGetPitch(HWAVEOUT WaveOut, uint32_t* Pitch) {
  return NoThrow([&] { return GetValue("waveOutGetPitch", WaveOut, Pitch, &TWaveStream::GetPitch); });
}
MMRESULT waveOutSetPitch(HWAVEOUT WaveOut, uint32_t Pitch) {
  return NoThrow([&] { return SetValue("waveOutSetPitch", WaveOut, Pitch, &TWaveStream::SetPitch); });
}
MMRESULT waveOutGetPlaybackRate(HWAVEOUT WaveOut, uint32_t* Rate) {
  return NoThrow([&] { return GetValue("waveOutGetPlaybackRate", WaveOut, Rate, &TWaveStream::GetPlaybackRate); });
}
MMRESULT waveOutSetPlaybackRate(HWAVEOUT WaveOut, uint32_t Rate) {
  return NoThrow([&] { return SetValue("waveOutSetPlaybackRate", WaveOut, Rate, &TWaveStream::SetPlaybackRate); });
}

// Input.
uint32_t waveInGetNumDevs() { return NoThrowOr(0u, [&] { return GetNumDevs("waveInGetNumDevs", kIn); }); }
MMRESULT waveInGetDevCapsW(int32_t DeviceID, WAVEINCAPSW* Caps, uint32_t CapsSize) {
  return NoThrow([&] { return GetDevCaps("waveInGetDevCapsW", kIn, DeviceID, Caps, CapsSize); });
}
MMRESULT waveInGetErrorTextW(MMRESULT Error, char16_t* Text, uint32_t TextSize) {
  return NoThrow([&] { return GetErrorText("waveInGetErrorTextW", kIn, Error, Text, TextSize); });
}
MMRESULT waveInOpen(HWAVEIN* WaveIn, int32_t DeviceID, const WAVEFORMATEX* Format, uintptr_t Callback,
                    uintptr_t Instance, uint32_t Flags) {
  return NoThrow([&] { return OpenWave("waveInOpen", kIn, WaveIn, DeviceID, Format, Callback, Instance, Flags); });
}
MMRESULT waveInClose(HWAVEIN WaveIn) { return NoThrow([&] { return CloseWave("waveInClose", kIn, WaveIn); }); }
MMRESULT waveInPrepareHeader(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize) {
  return NoThrow([&] { return PrepareHeader("waveInPrepareHeader", kIn, WaveIn, Header, HeaderSize); });
}
MMRESULT waveInUnprepareHeader(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize) {
  return NoThrow([&] { return UnprepareHeader("waveInUnprepareHeader", kIn, WaveIn, Header, HeaderSize); });
}
// Shares SubmitHeader with waveOutWrite; the input direction makes it clear dwBytesRecorded before
// the driver fills the buffer.
MMRESULT waveInAddBuffer(HWAVEIN WaveIn, WAVEHDR* Header, uint32_t HeaderSize) {
  return NoThrow([&] { return SubmitHeader("waveInAddBuffer", kIn, WaveIn, Header, HeaderSize); });
}
MMRESULT waveInStart(HWAVEIN WaveIn) {
  return NoThrow([&] { return StreamCall("waveInStart", kIn, WaveIn, [](TWaveStream& s) { return s.Start(); }); });
}
// Ends recording but, unlike waveInReset, leaves the position standing on the virtual driver.
MMRESULT waveInStop(HWAVEIN WaveIn) {
  return NoThrow([&] { return StreamCall("waveInStop", kIn, WaveIn, [](TWaveStream& s) { return s.Stop(); }); });
}
MMRESULT waveInReset(HWAVEIN WaveIn) {
  return NoThrow([&] { return StreamCall("waveInReset", kIn, WaveIn, [](TWaveStream& s) { return s.Reset(); }); });
}
MMRESULT waveInGetPosition(HWAVEIN WaveIn, MMTIME* Time, uint32_t TimeSize) {
  return NoThrow([&] { return GetPosition("waveInGetPosition", kIn, WaveIn, Time, TimeSize); });
}

// Extras.
MMRESULT waveOutGetXrunStats(HWAVEOUT WaveOut, TWaveXrunStats* Stats) {
  return NoThrow([&] { return GetXrunStats("waveOutGetXrunStats", kOut, WaveOut, Stats); });
}
MMRESULT waveInGetXrunStats(HWAVEIN WaveIn, TWaveXrunStats* Stats) {
  return NoThrow([&] { return GetXrunStats("waveInGetXrunStats", kIn, WaveIn, Stats); });
}
MMRESULT waveOutGetPosition64(HWAVEOUT WaveOut, TWavePosition* Position) {
  return NoThrow([&] {
    return GetStreamRecord("waveOutGetPosition64", kOut, WaveOut, Position, &TWaveStream::GetPosition64);
  });
}
MMRESULT waveInGetPosition64(HWAVEIN WaveIn, TWavePosition* Position) {
  return NoThrow([&] {
    return GetStreamRecord("waveInGetPosition64", kIn, WaveIn, Position, &TWaveStream::GetPosition64);
  });
}
MMRESULT waveOutGetLatency(HWAVEOUT WaveOut, TWaveLatency* Latency) {
  return NoThrow([&] { return GetStreamRecord("waveOutGetLatency", kOut, WaveOut, Latency, &TWaveStream::GetLatency); });
}
MMRESULT waveInGetLatency(HWAVEIN WaveIn, TWaveLatency* Latency) {
  return NoThrow([&] { return GetStreamRecord("waveInGetLatency", kIn, WaveIn, Latency, &TWaveStream::GetLatency); });
}
MMRESULT waveOutGetNativeRanges(int32_t DeviceID, TWaveNativeRanges* Ranges) {
  return NoThrow([&] { return GetNativeRanges("waveOutGetNativeRanges", kOut, DeviceID, Ranges); });
}
MMRESULT waveInGetNativeRanges(int32_t DeviceID, TWaveNativeRanges* Ranges) {
  return NoThrow([&] { return GetNativeRanges("waveInGetNativeRanges", kIn, DeviceID, Ranges); });
}
std::string waveOutGetNativeError(HWAVEOUT WaveOut) {
  return NoThrowOr(std::string(), [&] { return GetNativeError("waveOutGetNativeError", kOut, WaveOut); });
}
std::string waveInGetNativeError(HWAVEIN WaveIn) {
  return NoThrowOr(std::string(), [&] { return GetNativeError("waveInGetNativeError", kIn, WaveIn); });
}
std::string waveOutGetDeviceName(int32_t Device) {
  return NoThrowOr(std::string(), [&] { return GetDeviceName(kOut, Device); });
}
std::string waveInGetDeviceName(int32_t Device) {
  return NoThrowOr(std::string(), [&] { return GetDeviceName(kIn, Device); });
}

// Takes the name from GetCaps and converts it to UTF-8. An empty text means the driver refused the
// device.
std::string TWaveDriver::DeviceName(TWaveDirection Direction, int32_t Device) {
  TWaveDeviceCaps caps;
  if (GetCaps(Direction, Device, caps) != MMSYSERR_NOERROR) return {};
  return Utf16ToUtf8(caps.Name.data(), caps.Name.size());
}

}  // namespace tonvale
