// SPDX-License-Identifier: MIT
#include "winmm/winmm_driver.h"

#include <new>

#include "tonvale/platform/text.h"
#include "winmm/full_name.h"
#include "winmm/winmm_endpoints.h"
#include "winmm/winmm_family.h"
#include "winmm/winmm_stream.h"

namespace tonvale {
namespace {

using namespace winmm;

class TWinmmDriver : public TWaveDriver {
 public:
  std::string Name() const override { return "winmm"; }
  uint32_t DeviceCount(TWaveDirection Direction) override { return FamilyOf(Direction).Count(); }
  // The system's record; the mapper goes by the library's one name for it.
  MMRESULT GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) override {
    const MMRESULT r = FamilyOf(Direction).Caps(SystemDevice(Device), Caps);
    if (r == MMSYSERR_NOERROR && Device < 0) Caps.Name = Utf8ToUtf16(WAVE_MAPPER_NAME);
    return r;
  }
  // The endpoint's name where the record cuts it short; the mapper's is the record's.
  std::string DeviceName(TWaveDirection Direction, int32_t Device) override {
    TWaveDeviceCaps caps;
    if (GetCaps(Direction, Device, caps) != MMSYSERR_NOERROR) return {};
    const std::u16string endpoint = Device < 0 ? u"" : EndpointName(FamilyOf(Direction), SystemDevice(Device));
    const std::u16string name = FullName(caps.Name, endpoint);
    return Utf16ToUtf8(name.data(), name.size());
  }
  // The system's preferred device, by its full name.
  std::string MappedDeviceName(TWaveDirection Direction) override {
    UINT device = 0;
    if (!PreferredDevice(FamilyOf(Direction), device)) return {};
    return DeviceName(Direction, static_cast<int32_t>(device));
  }
  MMRESULT Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format, TWaveCallback Callback,
                std::unique_ptr<TWaveStream>* Stream, std::string* Native) override;
};

MMRESULT TWinmmDriver::Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format,
                            TWaveCallback Callback, std::unique_ptr<TWaveStream>* Stream, std::string* Native) {
  const TWinmmFamily& family = FamilyOf(Direction);
  if (Stream == nullptr) return family.Open(nullptr, SystemDevice(Device), &Format, nullptr);
  auto stream = std::make_unique<TWinmmStream>(family, Format, Callback);
  if (const MMRESULT r = stream->Open(SystemDevice(Device))) {
    if (Native != nullptr) *Native = stream->NativeError();
    return r;
  }
  *Stream = std::move(stream);
  return MMSYSERR_NOERROR;
}

}  // namespace

std::shared_ptr<TWaveDriver> CreateWinmmDriver() { return std::make_shared<TWinmmDriver>(); }

}  // namespace tonvale
