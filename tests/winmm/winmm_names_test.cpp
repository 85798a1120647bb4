// SPDX-License-Identifier: MIT
// Device names through the winmm driver under Wine. Wine's ALSA driver lists the PCMs of its
// registry lists besides the default one, named "Out: " or "In: " and the PCM's name; this program
// lists one whose name the caps record cuts short (ALSA_CONFIG_PATH, set by the test, defines it)
// for its own run and puts the lists back after. The endpoints' names are read here from the
// system's list of endpoints, not by device number.
#include <windows.h>
#include <mmdeviceapi.h>
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tonvale/platform/text.h"
#include "tonvale/wave_driver.h"

namespace tonvale {
namespace {

const std::wstring kLongPcm = L"tonvale_a_device_named_past_the_caps_record";
constexpr const wchar_t* kWineAlsaKey = L"Software\\Wine\\Drivers\\winealsa.drv";

// One of Wine's ALSA device lists in the registry, holding kLongPcm for the scope's life.
class TWineAlsaList {
 public:
  explicit TWineAlsaList(const wchar_t* Value) : FValue(Value) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kWineAlsaKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &FKey, nullptr);
    FBefore = Read();
    Write(kLongPcm + L'\0');
  }
  ~TWineAlsaList() {
    if (FBefore)
      Write(*FBefore);
    else
      ::RegDeleteValueW(FKey, FValue);
    ::RegCloseKey(FKey);
  }
  TWineAlsaList(const TWineAlsaList&) = delete;
  TWineAlsaList& operator=(const TWineAlsaList&) = delete;

 private:
  std::optional<std::wstring> Read() const {
    DWORD bytes = 0;
    if (::RegQueryValueExW(FKey, FValue, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    std::wstring list(bytes / sizeof(wchar_t), L'\0');
    ::RegQueryValueExW(FKey, FValue, nullptr, nullptr, reinterpret_cast<BYTE*>(list.data()), &bytes);
    return list;
  }
  // A list of strings, each ending in a NUL, and one NUL more.
  void Write(const std::wstring& List) const {
    const auto bytes = static_cast<DWORD>((List.size() + 1) * sizeof(wchar_t));
    ::RegSetValueExW(FKey, FValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(List.c_str()), bytes);
  }
  const wchar_t* FValue;
  HKEY FKey = nullptr;
  std::optional<std::wstring> FBefore;
};

std::string Utf8(const std::wstring& Text) {
  const std::u16string units(Text.begin(), Text.end());
  return Utf16ToUtf8(units.data(), units.size());
}

// A direction's calls and its names in the system's endpoint list.
struct TFamily {
  const char* Name;
  EDataFlow Flow;
  const wchar_t* Prefix;
  uint32_t (*Count)();
  std::wstring (*RecordName)(int32_t Device);
  std::string (*FullName)(int32_t Device);
  std::string (*MappedName)();
};

void PrintTo(const TFamily& Family, std::ostream* Out) { *Out << Family.Name; }

template <typename TCaps, MMRESULT (*Query)(int32_t, TCaps*, uint32_t)>
std::wstring RecordNameOf(int32_t Device) {
  TCaps caps{};
  if (Query(Device, &caps, sizeof caps) != MMSYSERR_NOERROR) return {};
  return std::wstring(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN));
}

// The library's calls by their namespace: the system has functions of the same shape.
const TFamily kFamilies[] = {
    {"Output", eRender, L"Out: ", tonvale::waveOutGetNumDevs, RecordNameOf<WAVEOUTCAPSW, tonvale::waveOutGetDevCapsW>,
     tonvale::waveOutGetDeviceName, tonvale::waveOutGetMappedDeviceName},
    {"Input", eCapture, L"In: ", tonvale::waveInGetNumDevs, RecordNameOf<WAVEINCAPSW, tonvale::waveInGetDevCapsW>,
     tonvale::waveInGetDeviceName, tonvale::waveInGetMappedDeviceName},
};

std::string FriendlyName(IMMDevice* Device) {
  IPropertyStore* store = nullptr;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(Device->OpenPropertyStore(STGM_READ, &store))) store->GetValue(PKEY_Device_FriendlyName, &value);
  const std::string name = value.vt == VT_LPWSTR ? Utf8(value.pwszVal) : std::string();
  PropVariantClear(&value);
  if (store != nullptr) store->Release();
  return name;
}

class WinmmNames : public ::testing::TestWithParam<TFamily> {
 protected:
  static void SetUpTestSuite() {
    sOutputs.emplace(L"ALSAOutputDevices");
    sInputs.emplace(L"ALSAInputDevices");
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMMDeviceEnumerator),
                       reinterpret_cast<void**>(&sEnumerator));
  }
  static void TearDownTestSuite() {
    if (sEnumerator != nullptr) sEnumerator->Release();
    sEnumerator = nullptr;
    ::CoUninitialize();
    sOutputs.reset();
    sInputs.reset();
  }
  void SetUp() override { ASSERT_NE(sEnumerator, nullptr) << "no endpoint enumerator"; }

  // Every active endpoint's name of the direction.
  std::vector<std::string> Endpoints() const {
    IMMDeviceCollection* all = nullptr;
    UINT count = 0;
    if (FAILED(sEnumerator->EnumAudioEndpoints(GetParam().Flow, DEVICE_STATE_ACTIVE, &all))) return {};
    all->GetCount(&count);
    std::vector<std::string> names;
    for (UINT i = 0; i < count; ++i) {
      IMMDevice* device = nullptr;
      if (FAILED(all->Item(i, &device))) continue;
      names.push_back(FriendlyName(device));
      device->Release();
    }
    all->Release();
    return names;
  }
  std::string DefaultEndpoint() const {
    IMMDevice* device = nullptr;
    if (FAILED(sEnumerator->GetDefaultAudioEndpoint(GetParam().Flow, eConsole, &device))) return {};
    const std::string name = FriendlyName(device);
    device->Release();
    return name;
  }
  // Wine's name for the long-named PCM, and its number by the record's cut of that name (-1: none).
  std::wstring LongName() const { return GetParam().Prefix + kLongPcm; }
  int32_t LongNamed() const {
    for (uint32_t d = 0; d < GetParam().Count(); ++d)
      if (GetParam().RecordName(static_cast<int32_t>(d)) == LongName().substr(0, MAXPNAMELEN - 1))
        return static_cast<int32_t>(d);
    return -1;
  }

  static inline std::optional<TWineAlsaList> sOutputs, sInputs;
  static inline IMMDeviceEnumerator* sEnumerator = nullptr;
};

TEST_P(WinmmNames, AreWholeWhereTheRecordCutsThemShort) {
  const int32_t device = LongNamed();
  ASSERT_GE(device, 0) << "Wine lists no " << Utf8(LongName());
  EXPECT_EQ(GetParam().FullName(device), Utf8(LongName()));
}

TEST_P(WinmmNames, OfEveryListedDeviceAreItsEndpointsAndBeginWithItsRecords) {
  const std::vector<std::string> endpoints = Endpoints();
  ASSERT_GE(GetParam().Count(), 2u) << "Wine lists the default and the long-named PCM";
  for (uint32_t d = 0; d < GetParam().Count(); ++d) {
    const std::string record = Utf8(GetParam().RecordName(static_cast<int32_t>(d)));
    const std::string full = GetParam().FullName(static_cast<int32_t>(d));
    ASSERT_FALSE(record.empty()) << d;
    EXPECT_EQ(full.substr(0, record.size()), record) << d;
    EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), full), 1) << d << ": " << full;
  }
}

TEST_P(WinmmNames, OfTheMapperAreMapperAndWhatTheSystemsDefaultIs) {
  EXPECT_EQ(GetParam().FullName(WAVE_MAPPER), WAVE_MAPPER_NAME);
  ASSERT_FALSE(DefaultEndpoint().empty()) << "Wine names no default endpoint";
  EXPECT_EQ(GetParam().MappedName(), DefaultEndpoint());
}

// COM's set-up on the calling thread: none, one apartment or the other. The name is whole in each,
// and the thread's COM is as it was after the call.
TEST_P(WinmmNames, AreWholeOnThreadsOfEveryApartmentAndLeaveTheirCom) {
  const int32_t device = LongNamed();
  ASSERT_GE(device, 0) << "Wine lists no " << Utf8(LongName());
  struct TCase {
    const char* What;
    std::optional<DWORD> Apartment;
  };
  const TCase cases[] = {{"no COM", std::nullopt},
                         {"single-threaded", COINIT_APARTMENTTHREADED},
                         {"multithreaded", COINIT_MULTITHREADED}};
  for (const TCase& c : cases) {
    auto done = std::make_shared<std::promise<std::tuple<std::string, bool>>>();
    std::future<std::tuple<std::string, bool>> named = done->get_future();
    std::thread([done, family = GetParam(), apartment = c.Apartment, device] {
      if (apartment) ::CoInitializeEx(nullptr, *apartment);
      APTTYPE before = APTTYPE_CURRENT, after = APTTYPE_CURRENT;
      APTTYPEQUALIFIER qualifier;
      const HRESULT had = ::CoGetApartmentType(&before, &qualifier);
      const std::string name = family.FullName(device);
      const HRESULT has = ::CoGetApartmentType(&after, &qualifier);
      if (apartment) ::CoUninitialize();
      done->set_value({name, had == has && before == after});
    }).detach();
    ASSERT_EQ(named.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.What << ": no name";
    const auto [name, same] = named.get();
    EXPECT_EQ(name, Utf8(LongName())) << c.What;
    EXPECT_TRUE(same) << c.What << ": the thread's COM changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Winmm, WinmmNames, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<TFamily>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale
