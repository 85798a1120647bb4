// SPDX-License-Identifier: MIT
#include "alsa/alsa_driver.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "alsa/alsa_device_list.h"
#include "alsa/alsa_list_cache.h"
#include "alsa/alsa_pcm.h"
#include "alsa/alsa_probe.h"
#include "sound_servers.h"
#include "alsa/alsa_stream.h"
#include "alsa/alsa_text.h"
#include "alsa/alsa_usb.h"
#include "alsa/alsa_watch.h"
#include "tonvale/audio.h"
#include "tonvale/platform/text.h"

namespace tonvale {

namespace {

using namespace tonvale::alsa;

constexpr uint32_t kOutputSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
constexpr uint32_t kDriverVersion = (SND_LIB_MAJOR << 8) | SND_LIB_MINOR;

size_t Index(TWaveDirection Direction) { return Direction == TWaveDirection::Output ? 0 : 1; }

// What the device lists were made from: when none of it changed, the lists, the PCM types and
// the capability records stay as they are.
struct TListSources {
  struct TFile {
    std::string Path;
    bool Exists = false;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const TFile&) const = default;
  };
  std::vector<std::string> CardNodes;  // /dev/snd/controlC*: cards plugged in
  TServerPresence Servers;
  std::vector<TFile> ConfigFiles;  // libasound's configuration files and folders, the user's
  bool operator==(const TListSources&) const = default;
};

TListSources::TFile Stamp(const std::string& Path) {
  TListSources::TFile f;
  f.Path = Path;
  struct stat st {};
  if (::stat(Path.c_str(), &st) == 0) {
    f.Exists = true;
    f.Inode = st.st_ino;
    f.Size = st.st_size;
    f.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  }
  return f;
}

TListSources CurrentSources() {
  TListSources s;
  if (DIR* d = ::opendir("/dev/snd")) {
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).rfind("controlC", 0) == 0) s.CardNodes.emplace_back(e->d_name);
    ::closedir(d);
  }
  s.Servers = DetectServers(ServerPlacesFromEnvironment());
  // The files libasound reads (a folder's time changes when a package adds a file to it).
  const char* path = std::getenv("ALSA_CONFIG_PATH");
  std::string_view list = path != nullptr && *path != '\0' ? path : "/usr/share/alsa/alsa.conf";
  for (size_t colon; !list.empty(); list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1)) {
    colon = list.find(':');
    s.ConfigFiles.push_back(Stamp(std::string(list.substr(0, colon))));
  }
  for (const char* p : {"/usr/share/alsa/alsa.conf.d", "/etc/alsa/conf.d", "/etc/asound.conf"})
    s.ConfigFiles.push_back(Stamp(p));
  for (const std::string& p : UserConfigPaths()) s.ConfigFiles.push_back(Stamp(p));
  return s;
}

// Where what the lists are made from changes: the folders of the cards' nodes, of the
// configuration and of the PipeWire and PulseAudio sockets. Not followed: a JACK server (its
// socket is in /dev/shm, where programs make files all the time) and the first card of a machine
// that had none (/dev/snd is made for it).
std::vector<std::string> WatchedPaths(const TListSources& Sources) {
  std::vector<std::string> paths = {"/dev/snd"};
  for (const TListSources::TFile& f : Sources.ConfigFiles) paths.push_back(f.Path);
  const TServerPlaces places = ServerPlacesFromEnvironment();
  for (TSoundServer s : {TSoundServer::PipeWire, TSoundServer::Pulse}) paths.push_back(ServerSocketPath(s, places));
  return paths;
}

class TAlsaDriver final : public TWaveDriver {
 public:
  std::string Name() const override { return "alsa"; }
  bool CarriesFloat() const override { return true; }

  // Reads the hints afresh when a card, a sound server or the configuration came or went since
  // the last call, so devices plugged in since appear; opens nothing.
  uint32_t DeviceCount(TWaveDirection Direction) override {
    std::lock_guard<std::mutex> lk(FLock);
    Refresh();
    return static_cast<uint32_t>(FLists[Index(Direction)].size());
  }

  MMRESULT GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) override {
    TKnown known;
    if (!Know(Direction, Device, known)) return MMSYSERR_BADDEVICEID;
    Caps = known.Caps;
    return MMSYSERR_NOERROR;
  }

  // From the same probe as the record: a PCM that converts everything has none of its own.
  MMRESULT GetNativeRanges(TWaveDirection Direction, int32_t Device, TWaveNativeRanges& Ranges) override {
    TKnown known;
    if (!Know(Direction, Device, known)) return MMSYSERR_BADDEVICEID;
    if (known.Ranges.MaxRate == 0) return MMSYSERR_NOTSUPPORTED;
    Ranges = known.Ranges;
    return MMSYSERR_NOERROR;
  }

  // The record's name, from the list alone: naming a device probes nothing.
  std::string DeviceName(TWaveDirection Direction, int32_t Device) override {
    TAlsaDeviceEntry entry;
    {
      std::lock_guard<std::mutex> lk(FLock);
      if (!Lookup(Direction, Device, entry)) return {};
    }
    const std::u16string name = Utf8ToUtf16Truncated(entry.Name, MAXPNAMELEN);
    return Utf16ToUtf8(name.data(), name.size());
  }

  MMRESULT Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format, TWaveCallback Callback,
                std::unique_ptr<TWaveStream>* Stream, std::string* Native = nullptr) override {
    TAlsaDeviceEntry entry;
    {
      std::lock_guard<std::mutex> lk(FLock);
      if (!Lookup(Direction, Device, entry)) return MMSYSERR_BADDEVICEID;
    }
    std::string native;
    MMRESULT r = MMSYSERR_NOERROR;
    TSoundServer server;
    const bool behindServer = ServerBehind(entry, server);
    if (behindServer && !ServerReachable(server, ServerPlacesFromEnvironment())) {
      // Its plugin is not even loaded: it could only fail, or start a server.
      const std::string socket = ServerSocketPath(server, ServerPlacesFromEnvironment());
      native = std::string(SoundServerName(server)) + ": " + snd_strerror(-EHOSTDOWN) +
               (socket.empty() ? " (no XDG_RUNTIME_DIR to find it in)" : " (nothing answers at " + socket + ")");
      r = MMSYSERR_NODRIVER;
    } else {
      std::unique_ptr<TAlsaPcm> pcm;
      const std::string subject = behindServer ? SoundServerName(server) : entry.Name;
      r = OpenAlsaPcm(entry.Pcm, subject, Direction, Format, Stream ? &pcm : nullptr, native, behindServer);
      if (r == MMSYSERR_NOERROR && Stream != nullptr) {
        r = CreateAlsaStream(Direction, std::move(pcm), Format, Callback, *Stream, native);
        if (r != MMSYSERR_NOERROR) native = subject + ": " + native;
      }
    }
    if (r != MMSYSERR_NOERROR && Native != nullptr) *Native = std::move(native);
    return r;
  }

  // The lists are read once the watch runs, so that a change is told from them and none between
  // the two is missed.
  void WatchDevices() override {
    std::lock_guard<std::mutex> lk(FLock);
    if (!FWatch) FWatch = std::make_unique<TAlsaWatch>(WatchedPaths(CurrentSources()), [this] { SourcesChanged(); });
    Refresh();
  }

 private:
  // The watch's thread: the lists read again, and what of them changed reported.
  void SourcesChanged() {
    uint32_t changes = 0;
    {
      std::lock_guard<std::mutex> lk(FLock);
      const std::vector<TAlsaDeviceEntry> before[2] = {FLists[0], FLists[1]};
      Refresh();
      if (FLists[0] != before[0]) changes |= dcOutputList;
      if (FLists[1] != before[1]) changes |= dcInputList;
    }
    NotifyWaveDevicesChanged(this, changes);
  }

  // Forgets the lists and the records when what they were made from changed; reads nothing.
  // FLock held.
  void Revalidate() {
    TListSources sources = CurrentSources();
    if (FSourcesKnown && sources == FSources) return;
    FSources = std::move(sources);
    FSourcesKnown = true;
    FLoaded = false;
    FCaps.clear();
    FTypes.clear();
  }

  // FLock held.
  void Refresh() {
    TListSources sources = CurrentSources();
    if (FLoaded && sources == FSources) return;
    // Hints that cannot be read now (no descriptor left, say) leave the lists as they were, and
    // a first listing that failed is made again at the next call instead of being kept.
    const std::string key = ListCacheKey(sources.Servers);
    TAlsaLists lists;
    if (!LoadListCache(key, lists)) {
      std::vector<TAlsaHint> hints;
      std::set<std::string> user;
      if (!(ReadAlsaHints(hints) && ReadUserPcmNames(user))) return;
      lists.Output = FilterAlsaHints(hints, user, TWaveDirection::Output, sources.Servers);
      lists.Input = FilterAlsaHints(hints, user, TWaveDirection::Input, sources.Servers);
      SaveListCache(key, lists);
    }
    FLists[0] = std::move(lists.Output);
    FLists[1] = std::move(lists.Input);
    if (!FSourcesKnown || !(sources == FSources)) {
      FCaps.clear();
      FTypes.clear();
    }
    FSources = std::move(sources);
    FSourcesKnown = FLoaded = true;
  }

  // The front counts devices before it asks for one, but not before the mapper, which needs no
  // list: a program that opens the default device reads no hint.
  bool Lookup(TWaveDirection Direction, int32_t Device, TAlsaDeviceEntry& Entry) {
    if (Device == WAVE_MAPPER) {
      Revalidate();
      Entry = {TAlsaDeviceKind::Server, kMapperPcm, WAVE_MAPPER_NAME, {}};
      return true;
    }
    if (!FLoaded) Refresh();
    const auto& list = FLists[Index(Direction)];
    if (Device < 0 || static_cast<size_t>(Device) >= list.size()) return false;
    Entry = list[static_cast<size_t>(Device)];
    return true;
  }

  // The sound server a device reaches: a server's own PCM, or a PCM (the mapper, the user's)
  // that the configuration defines with a server's type.
  bool ServerBehind(const TAlsaDeviceEntry& Entry, TSoundServer& Server) {
    if (Entry.Kind == TAlsaDeviceKind::Card) return false;
    if (Entry.Kind == TAlsaDeviceKind::Server && SoundServerOf(Entry.Pcm.substr(0, Entry.Pcm.find(':')), Server))
      return true;
    std::string type;
    {
      std::lock_guard<std::mutex> lk(FLock);
      auto it = FTypes.find(Entry.Pcm);
      if (it != FTypes.end()) type = it->second;
      else type = FTypes[Entry.Pcm] = PcmTypeOf(Entry.Pcm);
    }
    return SoundServerOf(type, Server);
  }

  // What a device takes: known without opening for PCMs that convert; nothing for one behind a
  // server that does not run (its plugin is never loaded to list it); else probed.
  // What the probe of a device found; false for a number that stands for none.
  struct TKnown {
    TWaveDeviceCaps Caps;
    TWaveNativeRanges Ranges;
  };
  bool Know(TWaveDirection Direction, int32_t Device, TKnown& Known) {
    TAlsaDeviceEntry entry;
    {
      std::lock_guard<std::mutex> lk(FLock);
      if (!Lookup(Direction, Device, entry)) return false;
      auto it = FCaps.find({Index(Direction), entry.Pcm});
      if (it != FCaps.end()) {
        Known = it->second;
        return true;
      }
    }
    TWaveDeviceCaps& caps = Known.Caps;
    caps.Name = Utf8ToUtf16Truncated(entry.Name, MAXPNAMELEN);
    caps.DriverVersion = kDriverVersion;
    if (entry.Kind == TAlsaDeviceKind::Card) ReadCardUsbIds(entry.Card, caps.Mid, caps.Pid);
    const TAlsaProbeResult probe = Capabilities(Direction, entry);
    caps.Formats = probe.Formats;
    caps.Channels = probe.Channels;
    if (Direction == TWaveDirection::Output) caps.Support = kOutputSupport;
    Known.Ranges = probe.Ranges;
    std::lock_guard<std::mutex> lk(FLock);
    // Kept until the lists change, also when the probe failed (a busy device): reading the
    // records again opens nothing.
    FCaps[{Index(Direction), entry.Pcm}] = Known;
    return true;
  }

  TAlsaProbeResult Capabilities(TWaveDirection Direction, const TAlsaDeviceEntry& Entry) {
    TAlsaProbeResult result;
    if (CapsWithoutOpening(Entry, result)) return result;
    if (TSoundServer server; ServerBehind(Entry, server)) {
      if (!ServerReachable(server, ServerPlacesFromEnvironment())) return {true, 0, 0, {}, {}};
      if (server != TSoundServer::Jack) {
        CapsWithoutOpening({TAlsaDeviceKind::Server, server == TSoundServer::PipeWire ? "pipewire" : "pulse", "", ""},
                           result);
        return result;
      }
    }
    return ProbeAlsaPcm(Entry.Pcm, Direction);
  }

  std::mutex FLock;
  std::vector<TAlsaDeviceEntry> FLists[2];
  bool FLoaded = false;       // the lists were read from FSources
  bool FSourcesKnown = false;  // FSources holds what the records were made from
  TListSources FSources;
  std::map<std::pair<size_t, std::string>, TKnown> FCaps;
  std::map<std::string, std::string> FTypes;  // PCM -> its type in the configuration
  std::unique_ptr<TAlsaWatch> FWatch;         // FLock; last, so that it stops first
};

}  // namespace

std::shared_ptr<TWaveDriver> CreateAlsaDriver() {
  KeepAlsaLibMessages();
  // A JACK client starts a server unless told not to; opening the jack PCM never should.
  static std::once_flag once;
  std::call_once(once, [] { setenv("JACK_NO_START_SERVER", "1", 0); });
  return std::make_shared<TAlsaDriver>();
}

}  // namespace tonvale
