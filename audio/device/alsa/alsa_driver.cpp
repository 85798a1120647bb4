#include "alsa/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "alsa/alsa_device_list.h"
#include "alsa/alsa_pcm.h"
#include "alsa/alsa_probe.h"
#include "alsa/alsa_stream.h"
#include "alsa/alsa_text.h"
#include "alsa/alsa_usb.h"

namespace tonvale {

namespace {

using namespace tonvale::alsa;

constexpr uint32_t kOutputSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
constexpr uint32_t kDriverVersion = (SND_LIB_MAJOR << 8) | SND_LIB_MINOR;

size_t Index(TWaveDirection Direction) { return Direction == TWaveDirection::Output ? 0 : 1; }

// The native error of the calling thread's last failed open.
thread_local std::string tLastOpenError;

class TAlsaDriver final : public TWaveDriver {
 public:
  std::string Name() const override { return "alsa"; }

  // Reads the hints afresh, so devices plugged in since the last call appear; opens nothing.
  uint32_t DeviceCount(TWaveDirection Direction) override {
    std::lock_guard<std::mutex> lk(FLock);
    Refresh();
    return static_cast<uint32_t>(FLists[Index(Direction)].size());
  }

  MMRESULT GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) override {
    TAlsaDeviceEntry entry;
    {
      std::lock_guard<std::mutex> lk(FLock);
      if (!Lookup(Direction, Device, entry)) return MMSYSERR_BADDEVICEID;
    }
    Caps = {};
    Caps.Name = Utf8ToUtf16Truncated(entry.Name, MAXPNAMELEN);
    Caps.DriverVersion = kDriverVersion;
    if (entry.Kind == TAlsaDeviceKind::Card) ReadCardUsbIds(entry.Card, Caps.Mid, Caps.Pid);
    TAlsaProbeResult probe;
    if (!CapsWithoutOpening(entry, probe)) probe = Probe(Direction, entry.Pcm);
    Caps.Formats = probe.Formats;
    Caps.Channels = probe.Channels;
    if (Direction == TWaveDirection::Output) Caps.Support = kOutputSupport;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format, TWaveCallback Callback,
                std::unique_ptr<TWaveStream>* Stream) override {
    TAlsaDeviceEntry entry;
    {
      std::lock_guard<std::mutex> lk(FLock);
      if (!Lookup(Direction, Device, entry)) return MMSYSERR_BADDEVICEID;
    }
    std::unique_ptr<TAlsaPcm> pcm;
    std::string native;
    MMRESULT r = OpenAlsaPcm(entry.Pcm, Direction, Format, Stream ? &pcm : nullptr, native);
    if (r == MMSYSERR_NOERROR && Stream != nullptr)
      r = CreateAlsaStream(Direction, std::move(pcm), Format, Callback, *Stream, native);
    if (r != MMSYSERR_NOERROR) tLastOpenError = std::move(native);
    return r;
  }

  std::string OpenNativeError() const override { return tLastOpenError; }

 private:
  void Refresh() {
    // Hints that cannot be read now (no descriptor left, say) leave the lists as they were.
    std::vector<TAlsaHint> hints;
    std::set<std::string> user;
    if (!(ReadAlsaHints(hints) && ReadUserPcmNames(user)) && FLoaded) return;
    FLists[0] = FilterAlsaHints(hints, user, TWaveDirection::Output);
    FLists[1] = FilterAlsaHints(hints, user, TWaveDirection::Input);
    FLoaded = true;
    // Probes stay cached for devices still listed (the front counts devices before every
    // capability read); a device that left the list is probed afresh should it come back.
    for (auto it = FProbes.begin(); it != FProbes.end();) {
      const auto& list = FLists[it->first.first];
      bool listed = std::any_of(list.begin(), list.end(), [&](const TAlsaDeviceEntry& e) { return e.Pcm == it->first.second; });
      it = listed || it->first.second == kMapperPcm ? std::next(it) : FProbes.erase(it);
    }
  }

  bool Lookup(TWaveDirection Direction, int32_t Device, TAlsaDeviceEntry& Entry) {
    if (Device == WAVE_MAPPER) {
      Entry = {TAlsaDeviceKind::Server, kMapperPcm, "Default device", {}};
      return true;
    }
    if (!FLoaded) Refresh();
    const auto& list = FLists[Index(Direction)];
    if (Device < 0 || static_cast<size_t>(Device) >= list.size()) return false;
    Entry = list[static_cast<size_t>(Device)];
    return true;
  }

  // Probes once per device; a failed probe (busy device) is asked again next time.
  TAlsaProbeResult Probe(TWaveDirection Direction, const std::string& Pcm) {
    const auto key = std::make_pair(Index(Direction), Pcm);
    {
      std::lock_guard<std::mutex> lk(FLock);
      auto it = FProbes.find(key);
      if (it != FProbes.end()) return it->second;
    }
    TAlsaProbeResult probe = ProbeAlsaPcm(Pcm, Direction);
    std::lock_guard<std::mutex> lk(FLock);
    if (probe.Ok) FProbes[key] = probe;
    return probe;
  }

  std::mutex FLock;
  std::vector<TAlsaDeviceEntry> FLists[2];
  bool FLoaded = false;
  std::map<std::pair<size_t, std::string>, TAlsaProbeResult> FProbes;
};

}  // namespace

std::shared_ptr<TWaveDriver> CreateAlsaDriver() {
  KeepAlsaLibMessages();
  return std::make_shared<TAlsaDriver>();
}

}  // namespace tonvale
