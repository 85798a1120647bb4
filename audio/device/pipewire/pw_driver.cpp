// SPDX-License-Identifier: MIT
#include "pipewire/pw_driver.h"

#include <pipewire/version.h>

#include <mutex>

#include "pipewire/pw_connection.h"
#include "pipewire/pw_device_list.h"
#include "pipewire/pw_format.h"
#include "pipewire/pw_stream.h"
#include "standard_formats.h"
#include "tonvale/platform/text.h"

namespace tonvale {

namespace {

using namespace tonvale::pw;

constexpr uint32_t kOutputSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
constexpr uint32_t kDriverVersion = (PW_MAJOR << 8) | PW_MINOR;

class TPipeWireDriver final : public TWaveDriver {
 public:
  std::string Name() const override { return "pipewire"; }
  bool CarriesFloat() const override { return true; }

  uint32_t DeviceCount(TWaveDirection Direction) override {
    return static_cast<uint32_t>(Devices(Direction)->size());
  }

  MMRESULT GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) override {
    TPwDevice d;
    if (Device == WAVE_MAPPER) {
      d.RecordName = Utf8ToUtf16(WAVE_MAPPER_NAME);
      d.Channels = 2;
    } else if (!Lookup(Direction, Device, d)) {
      return MMSYSERR_BADDEVICEID;
    }
    Caps = {};
    Caps.DriverVersion = kDriverVersion;
    Caps.Name = d.RecordName;
    Caps.Formats = kAllStandardFormats;
    Caps.Channels = d.Channels > 0 ? d.Channels : 2;
    if (Direction == TWaveDirection::Output) Caps.Support = kOutputSupport;
    return MMSYSERR_NOERROR;
  }

  std::string DeviceName(TWaveDirection Direction, int32_t Device) override {
    if (Device == WAVE_MAPPER) return WAVE_MAPPER_NAME;
    TPwDevice d;
    return Lookup(Direction, Device, d) ? d.Target.Name : std::string();
  }

  MMRESULT Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format, TWaveCallback Callback,
                std::unique_ptr<TWaveStream>* Stream, std::string* Native = nullptr) override {
    std::string native;
    MMRESULT r = TryOpen(Direction, Device, Format, Callback, Stream, native);
    if (r != MMSYSERR_NOERROR && Native != nullptr) *Native = std::move(native);
    return r;
  }

  std::string MappedDeviceName(TWaveDirection Direction) override {
    std::string native;
    std::shared_ptr<TPwConnection> connection = Current(native);
    if (!connection) return {};
    const bool output = Direction == TWaveDirection::Output;
    return MappedName(connection->Nodes(), connection->DefaultNode(output), output);
  }

  void WatchDevices() override {
    std::string native;
    {
      std::lock_guard lk(FLock);
      FWatching = true;
      if (FConnection) FConnection->ReportChanges(this);
    }
    Current(native);
  }

  ~TPipeWireDriver() override {
    std::lock_guard lk(FLock);
    if (FConnection) FConnection->ReportChanges(nullptr);
  }

 private:
  MMRESULT TryOpen(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format, TWaveCallback Callback,
                   std::unique_ptr<TWaveStream>* Stream, std::string& Native) {
    std::shared_ptr<TPwConnection> connection = Current(Native);
    if (!connection) return MMSYSERR_NODRIVER;
    TPwDevice d;
    if (Device != WAVE_MAPPER && !Lookup(Direction, Device, d)) {
      Native = "PipeWire: device " + std::to_string(Device) + " is no longer there";
      return MMSYSERR_BADDEVICEID;
    }
    if (!FormatSupported(Format)) {
      Native = "PipeWire: " + std::to_string(Format.nChannels) + " channels of " +
               std::to_string(Format.wBitsPerSample) + " bits at " + std::to_string(Format.nSamplesPerSec) +
               " Hz: the driver takes 8-, 16-, 24- and 32-bit samples or 32-bit float, 1 to 64 channels, 1000 to "
               "384000 Hz";
      return WAVERR_BADFORMAT;
    }
    if (Stream == nullptr) return MMSYSERR_NOERROR;
    return OpenPwStream(Direction, connection, d.Target, Format, Callback, *Stream, Native);
  }

  // The connection to the server, made (again) when there is none that lives; a new one is
  // followed when the driver is.
  std::shared_ptr<TPwConnection> Current(std::string& Native) {
    std::lock_guard lk(FLock);
    if (FConnection && FConnection->Alive()) return FConnection;
    if (FConnection) FConnection->ReportChanges(nullptr);
    FConnection = TPwConnection::Connect(Native);
    if (FConnection && FWatching) FConnection->ReportChanges(this);
    return FConnection;
  }

  std::shared_ptr<const TPwDeviceList> Devices(TWaveDirection Direction) {
    std::string native;
    std::shared_ptr<TPwConnection> connection = Current(native);
    if (!connection) return std::make_shared<const TPwDeviceList>();
    return FLists.Get(*connection, Direction);
  }

  bool Lookup(TWaveDirection Direction, int32_t Device, TPwDevice& Out) {
    std::shared_ptr<const TPwDeviceList> list = Devices(Direction);
    if (Device < 0 || static_cast<size_t>(Device) >= list->size()) return false;
    Out = (*list)[static_cast<size_t>(Device)];
    return true;
  }

  std::mutex FLock;
  std::shared_ptr<TPwConnection> FConnection;
  bool FWatching = false;  // FLock
  TPwDeviceLists FLists;
};

}  // namespace

std::shared_ptr<TWaveDriver> CreatePipeWireDriver() { return std::make_shared<TPipeWireDriver>(); }

}  // namespace tonvale
