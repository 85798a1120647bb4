// SPDX-License-Identifier: MIT
// Listing devices as the window and tonvale-cli do (counts, then every record): the second
// listing opens no PCM, and against the machine's own configuration the list holds only what a
// user can pick and nothing reaches standard error.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "alsa/alsa_device_list.h"
#include "alsa/alsa_driver.h"
#include "sound_servers.h"
#include "alsa/alsa_text.h"
#include "alsa_home.h"

// Every snd_pcm_open the driver makes in this program passes here and is counted.
namespace {
std::atomic<int> gPcmOpens{0};
}

extern "C" int snd_pcm_open(snd_pcm_t** Pcm, const char* Name, snd_pcm_stream_t Stream, int Mode) {
  using TOpen = int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int);
  static const auto real = reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, "snd_pcm_open"));
  gPcmOpens.fetch_add(1);
  return real(Pcm, Name, Stream, Mode);
}

namespace tonvale {
namespace {

using testing::TAlsaTestHome;

struct TListing {
  std::vector<std::u16string> Outputs, Inputs;
  WAVEOUTCAPSW OutMapper{};
  WAVEINCAPSW InMapper{};
};

// What a program does to fill its device boxes.
TListing ListDevices() {
  TListing l;
  EXPECT_EQ(waveOutGetDevCapsW(WAVE_MAPPER, &l.OutMapper, sizeof l.OutMapper), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInGetDevCapsW(WAVE_MAPPER, &l.InMapper, sizeof l.InMapper), MMSYSERR_NOERROR);
  for (uint32_t i = 0, n = waveOutGetNumDevs(); i < n; ++i) {
    WAVEOUTCAPSW caps{};
    EXPECT_EQ(waveOutGetDevCapsW(static_cast<int32_t>(i), &caps, sizeof caps), MMSYSERR_NOERROR);
    l.Outputs.emplace_back(caps.szPname);
  }
  for (uint32_t i = 0, n = waveInGetNumDevs(); i < n; ++i) {
    WAVEINCAPSW caps{};
    EXPECT_EQ(waveInGetDevCapsW(static_cast<int32_t>(i), &caps, sizeof caps), MMSYSERR_NOERROR);
    l.Inputs.emplace_back(caps.szPname);
  }
  return l;
}

// Standard error goes to a file for the scope; Text() is what was written to it.
class TCapturedStderr {
 public:
  TCapturedStderr() {
    std::fflush(stderr);
    FFile = std::tmpfile();
    FSaved = ::dup(2);
    ::dup2(::fileno(FFile), 2);
  }
  ~TCapturedStderr() { Restore(); }
  std::string Text() {
    Restore();
    std::rewind(FFile);
    std::string s;
    for (int c; (c = std::fgetc(FFile)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  void Restore() {
    if (FSaved < 0) return;
    std::fflush(stderr);
    ::dup2(FSaved, 2);
    ::close(FSaved);
    FSaved = -1;
  }
  std::FILE* FFile;
  int FSaved;
};

class DriverScope {
 public:
  DriverScope() { SetActiveWaveDriver(CreateAlsaDriver()); }
  ~DriverScope() { SetActiveWaveDriver(nullptr); }
};

TEST(AlsaListing, TheSecondListingOpensNoPcm) {
  TAlsaTestHome home;
  home.AddFilePcm("tonvale_plain");
  home.AddConfig("pcm.tonvale_broken { type plug slave.pcm \"tonvale_no_such_pcm\" }");
  home.Install();
  DriverScope driver;
  const int before = gPcmOpens.load();
  const TListing first = ListDevices();
  ASSERT_EQ(first.Outputs, (std::vector<std::u16string>{u"tonvale_plain", u"tonvale_broken"}));
  EXPECT_GT(gPcmOpens.load(), before) << "the user's PCMs are probed once";
  const int afterFirst = gPcmOpens.load();
  const TListing second = ListDevices();
  EXPECT_EQ(gPcmOpens.load(), afterFirst) << "neither the probe that worked nor the one that failed runs again";
  EXPECT_EQ(second.Outputs, first.Outputs);
  EXPECT_EQ(second.Inputs, first.Inputs);
  // A changed configuration is read again, and its PCMs probed afresh.
  home.AddFilePcm("tonvale_new");
  home.Install();
  const TListing third = ListDevices();
  EXPECT_EQ(third.Outputs.size(), 3u);
  EXPECT_GT(gPcmOpens.load(), afterFirst);
}

// What tonvale-cli devices and a lookup by name read: the names alone, the same as the records
// hold, without probing any PCM.
TEST(AlsaListing, NamingTheDevicesOpensNoPcm) {
  TAlsaTestHome home;
  home.AddFilePcm("tonvale_plain");
  home.AddConfig("pcm.tonvale_named { type plug slave.pcm \"tonvale_plain\" hint.description "
                 "\"A name longer than the record holds, cut\" }");
  home.Install();
  DriverScope driver;
  const int before = gPcmOpens.load();
  std::vector<std::string> names;
  for (uint32_t i = 0, n = waveOutGetNumDevs(); i < n; ++i) names.push_back(waveOutGetDeviceName(static_cast<int32_t>(i)));
  for (uint32_t i = 0, n = waveInGetNumDevs(); i < n; ++i) names.push_back(waveInGetDeviceName(static_cast<int32_t>(i)));
  names.push_back(waveOutGetDeviceName(WAVE_MAPPER));
  names.push_back(waveInGetDeviceName(WAVE_MAPPER));
  EXPECT_EQ(gPcmOpens.load(), before);
  EXPECT_EQ(names, (std::vector<std::string>{"tonvale_plain", "A name longer than the record ho", "tonvale_plain",
                                             "A name longer than the record ho", "Mapper", "Mapper"}));
}

// The machine's own configuration, whatever plugins and cards it has.
TEST(AlsaMachineConfiguration, ListsWhatAUserCanPickAndPrintsNothing) {
  DriverScope driver;
  TCapturedStderr captured;
  const TListing first = ListDevices();
  const TListing second = ListDevices();
  const std::string printed = captured.Text();
  EXPECT_EQ(printed, "") << "a plugin printed while devices were listed";
  EXPECT_EQ(second.Outputs, first.Outputs);
  EXPECT_EQ(second.Inputs, first.Inputs);
  EXPECT_NE(std::u16string(first.OutMapper.szPname), u"") << "the mapper is there, reachable or not";
  for (const auto* list : {&first.Outputs, &first.Inputs})
    for (const std::u16string& name : *list) {
      EXPECT_FALSE(name.empty());
      EXPECT_LT(name.size(), size_t{MAXPNAMELEN});
    }
  // A sound server that does not answer is not offered, whichever plugins define its PCM.
  std::vector<alsa::TAlsaHint> hints;
  ASSERT_TRUE(alsa::ReadAlsaHints(hints));
  const TServerPresence servers = DetectServers(ServerPlacesFromEnvironment());
  for (const alsa::TAlsaHint& h : hints) {
    TSoundServer server;
    if (!SoundServerOf(h.Name, server) || servers.Has(server)) continue;
    const std::u16string name = alsa::Utf8ToUtf16Truncated(alsa::FirstLine(h.Description), MAXPNAMELEN);
    for (const auto* list : {&first.Outputs, &first.Inputs})
      EXPECT_EQ(std::count(list->begin(), list->end(), name), 0) << h.Name << " does not run but is listed";
  }
}

TEST(AlsaMachineConfiguration, OpeningTheMapperAnswersACodeAUserCanActOn) {
  DriverScope driver;
  TCapturedStderr captured;
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  HWAVEOUT out = 0;
  const MMRESULT r = waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (r == MMSYSERR_NOERROR) {
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  } else {
    EXPECT_NE(r, MMSYSERR_ERROR) << waveOutGetNativeError(0);
    EXPECT_NE(waveOutGetNativeError(0), "");
  }
  EXPECT_EQ(captured.Text(), "");
}

}  // namespace
}  // namespace tonvale
