// SPDX-License-Identifier: MIT
#include "pipewire/pw_driver.h"

#include <pipewire/version.h>

#include <algorithm>
#include <mutex>

#include "pipewire/pw_connection.h"
#include "pipewire/pw_format.h"
#include "pipewire/pw_names.h"
#include "pipewire/pw_stream.h"
#include "standard_formats.h"
#include "tonvale/platform/text.h"

namespace tonvale {

namespace {

using namespace tonvale::pw;

constexpr uint32_t kOutputSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
constexpr uint32_t kDriverVersion = (PW_MAJOR << 8) | PW_MINOR;

// One entry of a device list.
struct TPwDevice {
  TPwTarget Target;
  std::u16string RecordName;
  uint16_t Channels = 0;
};

std::vector<TPwDevice> DeviceList(const std::vector<TPwNode>& Nodes, TWaveDirection Direction) {
  std::vector<TPwNode> sinks, sources;
  for (const TPwNode& n : Nodes) (n.Sink ? sinks : sources).push_back(n);
  auto bySerial = [](const TPwNode& a, const TPwNode& b) { return a.Serial < b.Serial; };
  std::sort(sinks.begin(), sinks.end(), bySerial);
  std::sort(sources.begin(), sources.end(), bySerial);
  std::vector<TPwDevice> list;
  std::vector<TNodeLabels> labels;
  auto add = [&](const TPwNode& n, bool Monitor) {
    TNodeLabels l{n.Description, n.Nick, n.Name};
    if (Monitor) {
      l = {"Monitor of " + FullNodeName(l), n.Nick.empty() ? "" : "Monitor of " + n.Nick, n.Name};
    }
    TPwDevice d;
    d.Target = {n.Id, n.Serial, Monitor, FullNodeName(l)};
    d.Channels = n.Channels;
    list.push_back(d);
    labels.push_back(l);
  };
  if (Direction == TWaveDirection::Output) {
    for (const TPwNode& n : sinks) add(n, false);
  } else {
    for (const TPwNode& n : sources) add(n, false);
    for (const TPwNode& n : sinks) add(n, true);
  }
  std::vector<std::u16string> names = RecordNames(labels, MAXPNAMELEN - 1);
  for (size_t i = 0; i < list.size(); ++i) list[i].RecordName = names[i];
  return list;
}

class TPipeWireDriver final : public TWaveDriver {
 public:
  std::string Name() const override { return "pipewire"; }

  uint32_t DeviceCount(TWaveDirection Direction) override {
    return static_cast<uint32_t>(Devices(Direction).size());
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
               " Hz: the driver takes 8-, 16-, 24- and 32-bit samples, 1 to 64 channels, 1000 to 384000 Hz";
      return WAVERR_BADFORMAT;
    }
    if (Stream == nullptr) return MMSYSERR_NOERROR;
    return OpenPwStream(Direction, connection, d.Target, Format, Callback, *Stream, Native);
  }

  // The connection to the server, made (again) when there is none that lives.
  std::shared_ptr<TPwConnection> Current(std::string& Native) {
    std::lock_guard lk(FLock);
    if (FConnection && FConnection->Alive()) return FConnection;
    FConnection = TPwConnection::Connect(Native);
    return FConnection;
  }

  std::vector<TPwDevice> Devices(TWaveDirection Direction) {
    std::string native;
    std::shared_ptr<TPwConnection> connection = Current(native);
    if (!connection) return {};
    return DeviceList(connection->Nodes(), Direction);
  }

  bool Lookup(TWaveDirection Direction, int32_t Device, TPwDevice& Out) {
    std::vector<TPwDevice> list = Devices(Direction);
    if (Device < 0 || static_cast<size_t>(Device) >= list.size()) return false;
    Out = list[static_cast<size_t>(Device)];
    return true;
  }

  std::mutex FLock;
  std::shared_ptr<TPwConnection> FConnection;
};

}  // namespace

std::shared_ptr<TWaveDriver> CreatePipeWireDriver() { return std::make_shared<TPipeWireDriver>(); }

}  // namespace tonvale
