// SPDX-License-Identifier: MIT
#include "winmm/winmm_family.h"

#include "tonvale/platform/text.h"

namespace tonvale::winmm {
namespace {

::HWAVEOUT Out(void* Handle) { return static_cast<::HWAVEOUT>(Handle); }
::HWAVEIN In(void* Handle) { return static_cast<::HWAVEIN>(Handle); }
// A device number where the system's message calls take a handle.
template <typename THandle>
THandle Numbered(UINT Device) {
  return reinterpret_cast<THandle>(static_cast<UINT_PTR>(Device));
}

template <typename TSystemCaps>
void CopyCaps(const TSystemCaps& From, TWaveDeviceCaps& To) {
  To.Mid = From.wMid;
  To.Pid = From.wPid;
  To.DriverVersion = From.vDriverVersion;
  const std::wstring name(From.szPname, wcsnlen(From.szPname, MAXPNAMELEN));
  To.Name.assign(name.begin(), name.end());
  To.Formats = From.dwFormats;
  To.Channels = From.wChannels;
}

MMRESULT OutCaps(UINT Device, TWaveDeviceCaps& Caps) {
  WAVEOUTCAPSW caps{};
  const MMRESULT r = ::waveOutGetDevCapsW(Device, &caps, sizeof caps);
  if (r == MMSYSERR_NOERROR) CopyCaps(caps, Caps), Caps.Support = caps.dwSupport;
  return r;
}

MMRESULT InCaps(UINT Device, TWaveDeviceCaps& Caps) {
  WAVEINCAPSW caps{};
  const MMRESULT r = ::waveInGetDevCapsW(Device, &caps, sizeof caps);
  if (r == MMSYSERR_NOERROR) CopyCaps(caps, Caps);
  return r;
}

MMRESULT OutOpen(void** Handle, UINT Device, const WAVEFORMATEX* Format, ::HANDLE Event) {
  if (Handle == nullptr) return ::waveOutOpen(nullptr, Device, Format, 0, 0, WAVE_FORMAT_QUERY);
  ::HWAVEOUT h = nullptr;
  const MMRESULT r = ::waveOutOpen(&h, Device, Format, reinterpret_cast<DWORD_PTR>(Event), 0, CALLBACK_EVENT);
  *Handle = h;
  return r;
}

MMRESULT InOpen(void** Handle, UINT Device, const WAVEFORMATEX* Format, ::HANDLE Event) {
  if (Handle == nullptr) return ::waveInOpen(nullptr, Device, Format, 0, 0, WAVE_FORMAT_QUERY);
  ::HWAVEIN h = nullptr;
  const MMRESULT r = ::waveInOpen(&h, Device, Format, reinterpret_cast<DWORD_PTR>(Event), 0, CALLBACK_EVENT);
  *Handle = h;
  return r;
}

}  // namespace

const TWinmmFamily kOutput = {
    .Direction = TWaveDirection::Output,
    .Count = [] { return ::waveOutGetNumDevs(); },
    .Caps = OutCaps,
    .Open = OutOpen,
    .Close = [](void* H) { return ::waveOutClose(Out(H)); },
    .Prepare = [](void* H, WAVEHDR* W) { return ::waveOutPrepareHeader(Out(H), W, sizeof *W); },
    .Unprepare = [](void* H, WAVEHDR* W) { return ::waveOutUnprepareHeader(Out(H), W, sizeof *W); },
    .Submit = [](void* H, WAVEHDR* W) { return ::waveOutWrite(Out(H), W, sizeof *W); },
    .Reset = [](void* H) { return ::waveOutReset(Out(H)); },
    .Position = [](void* H, MMTIME* T) { return ::waveOutGetPosition(Out(H), T, sizeof *T); },
    .ErrorText = [](MMRESULT C, wchar_t* T, UINT S) { return ::waveOutGetErrorTextW(C, T, S); },
    .Message = [](UINT D, UINT M, DWORD_PTR A, DWORD_PTR B) { return ::waveOutMessage(Numbered<::HWAVEOUT>(D), M, A, B); },
};

const TWinmmFamily kInput = {
    .Direction = TWaveDirection::Input,
    .Count = [] { return ::waveInGetNumDevs(); },
    .Caps = InCaps,
    .Open = InOpen,
    .Close = [](void* H) { return ::waveInClose(In(H)); },
    .Prepare = [](void* H, WAVEHDR* W) { return ::waveInPrepareHeader(In(H), W, sizeof *W); },
    .Unprepare = [](void* H, WAVEHDR* W) { return ::waveInUnprepareHeader(In(H), W, sizeof *W); },
    .Submit = [](void* H, WAVEHDR* W) { return ::waveInAddBuffer(In(H), W, sizeof *W); },
    .Reset = [](void* H) { return ::waveInReset(In(H)); },
    .Position = [](void* H, MMTIME* T) { return ::waveInGetPosition(In(H), T, sizeof *T); },
    .ErrorText = [](MMRESULT C, wchar_t* T, UINT S) { return ::waveInGetErrorTextW(C, T, S); },
    .Message = [](UINT D, UINT M, DWORD_PTR A, DWORD_PTR B) { return ::waveInMessage(Numbered<::HWAVEIN>(D), M, A, B); },
};

const TWinmmFamily& FamilyOf(TWaveDirection Direction) {
  return Direction == TWaveDirection::Output ? kOutput : kInput;
}

std::string NativeText(const TWinmmFamily& Family, const char* Call, MMRESULT Code) {
  wchar_t text[MAXERRORLENGTH] = {};
  std::string out = std::string(Call) + ": ";
  if (Family.ErrorText(Code, text, MAXERRORLENGTH) != MMSYSERR_NOERROR) return out + "error " + std::to_string(Code);
  const std::u16string units(text, text + wcsnlen(text, MAXERRORLENGTH));
  return out + Utf16ToUtf8(units.data(), units.size());
}

}  // namespace tonvale::winmm
