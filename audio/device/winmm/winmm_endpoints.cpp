// SPDX-License-Identifier: MIT
#include "winmm/winmm_endpoints.h"

#include <mmddk.h>
#include <mmdeviceapi.h>
// PKEY_Device_FriendlyName defined in this file, from the system's header.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include <memory>

namespace tonvale::winmm {
namespace {

constexpr ULONG kMaxIdBytes = 4096;

struct TRelease {
  void operator()(IUnknown* Object) const { Object->Release(); }
};
template <typename T>
using TCom = std::unique_ptr<T, TRelease>;

// COM on the calling thread for one query: a thread without it gets it until the end of the
// scope; one in another apartment keeps that one, which serves as well.
class TComScope {
 public:
  TComScope() : FResult(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~TComScope() {
    if (SUCCEEDED(FResult)) ::CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;
  bool Usable() const { return SUCCEEDED(FResult) || FResult == RPC_E_CHANGED_MODE; }

 private:
  HRESULT FResult;
};

struct TPropVariant : PROPVARIANT {
  TPropVariant() { PropVariantInit(this); }
  ~TPropVariant() { ::PropVariantClear(this); }
  TPropVariant(const TPropVariant&) = delete;
  TPropVariant& operator=(const TPropVariant&) = delete;
};

// The endpoint id the system gives for the device number; empty where it gives none.
std::wstring EndpointId(const TWinmmFamily& Family, UINT Device) {
  ULONG bytes = 0;
  const MMRESULT sized = Family.Message(Device, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0);
  if (sized != MMSYSERR_NOERROR || bytes < sizeof(wchar_t) || bytes > kMaxIdBytes) return {};
  std::wstring id(bytes / sizeof(wchar_t), L'\0');
  const auto text = reinterpret_cast<DWORD_PTR>(id.data());
  if (Family.Message(Device, DRV_QUERYFUNCTIONINSTANCEID, text, bytes) != MMSYSERR_NOERROR) return {};
  id.resize(wcsnlen(id.c_str(), id.size()));
  return id;
}

std::u16string FriendlyName(IMMDevice& Device) {
  IPropertyStore* store = nullptr;
  if (FAILED(Device.OpenPropertyStore(STGM_READ, &store))) return {};
  const TCom<IPropertyStore> held(store);
  TPropVariant value;
  if (FAILED(store->GetValue(PKEY_Device_FriendlyName, &value)) || value.vt != VT_LPWSTR || !value.pwszVal) return {};
  return std::u16string(value.pwszVal, value.pwszVal + wcslen(value.pwszVal));
}

std::u16string NameOf(const std::wstring& Id) {
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator))))
    return {};
  const TCom<IMMDeviceEnumerator> heldEnumerator(enumerator);
  IMMDevice* device = nullptr;
  if (FAILED(enumerator->GetDevice(Id.c_str(), &device))) return {};
  const TCom<IMMDevice> held(device);
  return FriendlyName(*device);
}

}  // namespace

std::u16string EndpointName(const TWinmmFamily& Family, UINT Device) noexcept {
  try {
    const std::wstring id = EndpointId(Family, Device);
    if (id.empty()) return {};
    const TComScope com;
    return com.Usable() ? NameOf(id) : std::u16string();
  } catch (...) {  // no memory for the texts: the record's name stands
    return {};
  }
}

bool PreferredDevice(const TWinmmFamily& Family, UINT& Device) {
  DWORD device = static_cast<DWORD>(-1);
  DWORD flags = 0;
  const MMRESULT r = Family.Message(WAVE_MAPPER, DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&device),
                                    reinterpret_cast<DWORD_PTR>(&flags));
  if (r != MMSYSERR_NOERROR || device >= Family.Count()) return false;
  Device = device;
  return true;
}

}  // namespace tonvale::winmm
