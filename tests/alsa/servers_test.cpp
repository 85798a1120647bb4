// SPDX-License-Identifier: MIT
// Sound servers found by their sockets in a runtime folder the test makes: listening, missing,
// or left behind by a server that died. And the device list that follows from the answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "alsa/alsa_device_list.h"
#include "alsa/alsa_driver.h"
#include "sound_servers.h"
#include "alsa_home.h"

namespace tonvale::alsa {
namespace {

namespace fs = std::filesystem;

// A socket bound at Path: listening until Stop(), after which the file stays (a server that
// died) unless removed.
class TFakeServer {
 public:
  // Builds a real listening socket, so a probe meets the same answers a server's own socket would
  // give. The parent folders are made first because paths such as pulse/native lie below the
  // runtime folder, and bind does not create folders.
  explicit TFakeServer(const std::string& Path) : FPath(Path) {
    fs::create_directories(fs::path(Path).parent_path());
    FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the field, and the zeroed struct supplies the terminator. A
    // path that does not fit would be cut and bound elsewhere, so keep test folders short.
    std::strncpy(addr.sun_path, Path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << Path;
    // No thread accepts here: the kernel completes up to a backlog of connections by itself, which
    // is enough for a connect to succeed.
    EXPECT_EQ(::listen(FFd, 4), 0);
  }
  ~TFakeServer() { Stop(); }
  // Closes the descriptor without unlinking the path, so a later connect finds the file but is
  // refused. Resetting FFd makes a second call, such as the destructor's after an explicit Stop(),
  // do nothing.
  void Stop() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  std::string FPath;
  int FFd = -1;
};

class SoundServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the XXXXXX in place, so it needs a mutable string, and
    // tmpl then holds the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "tonvale-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    FPlaces.RuntimeDir = FDir + "/run";
    FPlaces.ShmDir = FDir + "/shm";
    // A fixed number rather than the caller's own uid, because the JACK socket paths below spell
    // it out: jack_default_1000_0 and jack-1000/studio/jack_0.
    FPlaces.Uid = 1000;
    fs::create_directories(FPlaces.RuntimeDir);
    fs::create_directories(FPlaces.ShmDir);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  std::string FDir;
  TServerPlaces FPlaces;
};

TEST_F(SoundServers, AreFoundByTheirSocketsInTheRuntimeFolder) {
  EXPECT_EQ(DetectServers(FPlaces), TServerPresence{}) << "an empty runtime folder has no server";
  TFakeServer pipewire(FPlaces.RuntimeDir + "/pipewire-0");
  TFakeServer pulse(FPlaces.RuntimeDir + "/pulse/native");
  TFakeServer jack(FPlaces.ShmDir + "/jack_default_1000_0");
  // The flags stand in the order PipeWire, PulseAudio, JACK; stopping the first and last below
  // leaves {false, true, false}.
  EXPECT_EQ(DetectServers(FPlaces), (TServerPresence{true, true, true}));
  EXPECT_EQ(ServerSocketPath(TSoundServer::PipeWire, FPlaces), FPlaces.RuntimeDir + "/pipewire-0");
  // Servers that died leave their socket files; nothing answers there.
  pipewire.Stop();
  jack.Stop();
  EXPECT_EQ(DetectServers(FPlaces), (TServerPresence{false, true, false}));
  // PulseAudio's socket is still listening at this point, so the empty result comes from the
  // cleared folder alone.
  FPlaces.RuntimeDir.clear();
  EXPECT_EQ(DetectServers(FPlaces), TServerPresence{}) << "no runtime folder, no socket to try";
}

TEST_F(SoundServers, TheEnvironmentNamesOtherSockets) {
  // None of these three sits at a default place, so a server is found only when a case's own
  // settings lead to it.
  TFakeServer pipewire(FDir + "/elsewhere/pw-sock");
  TFakeServer pulse(FDir + "/elsewhere/pulse-sock");
  TFakeServer jack1(FPlaces.ShmDir + "/jack-1000/studio/jack_0");
  struct TCase {
    const char* What;
    std::string PipeWireRemote, PipeWireRuntimeDir, PulseServer, JackServer;
    TServerPresence Expected;
  };
  // PulseServer may hold several entries separated by spaces: with "/nowhere/native" first, the
  // probe fails there and goes on to pulse-sock. A relative PipeWireRemote is joined to
  // PipeWireRuntimeDir when that is set, otherwise to RuntimeDir, where no pw-sock exists and the
  // result is empty.
  const TCase cases[] = {
      {"absolute PIPEWIRE_REMOTE", FDir + "/elsewhere/pw-sock", "", "", "", {true, false, false}},
      {"PIPEWIRE_REMOTE in PIPEWIRE_RUNTIME_DIR", "pw-sock", FDir + "/elsewhere", "", "", {true, false, false}},
      {"PIPEWIRE_REMOTE in the runtime folder", "pw-sock", "", "", "", {}},
      {"PULSE_SERVER unix:", "", "", "unix:" + FDir + "/elsewhere/pulse-sock", "", {false, true, false}},
      {"PULSE_SERVER path after a dead one", "", "", "/nowhere/native " + FDir + "/elsewhere/pulse-sock", "",
       {false, true, false}},
      {"PULSE_SERVER with a machine id", "", "", "{abc}unix:" + FDir + "/elsewhere/pulse-sock", "",
       {false, true, false}},
      {"PULSE_SERVER remote: listed, never waited on", "", "", "tcp:192.0.2.1:4713", "", {false, true, false}},
      {"PULSE_SERVER unix: nothing there", "", "", "unix:/nowhere/native", "", {}},
      {"PULSE_SERVER with empty entries", "", "", "unix: {abc} {", "", {}},
      {"JACK_DEFAULT_SERVER of jackd1", "", "", "", "studio", {false, false, true}},
  };
  for (const TCase& c : cases) {
    // A fresh copy for each case, so one case's settings cannot carry over into the next.
    TServerPlaces p = FPlaces;
    p.PipeWireRemote = c.PipeWireRemote;
    p.PipeWireRuntimeDir = c.PipeWireRuntimeDir;
    p.PulseServer = c.PulseServer;
    p.JackServer = c.JackServer;
    EXPECT_EQ(DetectServers(p), c.Expected) << c.What;
  }
}

TEST_F(SoundServers, TheListShowsOnlyTheServersThatAnswer) {
  // The default entry is in no expected list, even while PipeWire answers; only the plughw entry
  // stays throughout.
  const std::vector<TAlsaHint> hints = {
      {"jack", "JACK Audio Connection Kit", ""},
      {"pipewire", "PipeWire Sound Server", ""},
      {"pulse", "PulseAudio Sound Server", ""},
      {"default", "Default ALSA Output (currently PipeWire Media Server)", ""},
      {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog\nHardware device with all software conversions", ""},
  };
  // Probes the sockets again on each call, so the same hints give a different list as the fake
  // server below comes and goes.
  auto pcms = [&](TWaveDirection Direction) {
    std::vector<std::string> out;
    for (const auto& e : FilterAlsaHints(hints, {}, Direction, DetectServers(FPlaces))) out.push_back(e.Pcm);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(pcms(TWaveDirection::Output), (V{"plughw:CARD=PCH,DEV=0"}));
  {
    TFakeServer pipewire(FPlaces.RuntimeDir + "/pipewire-0");
    EXPECT_EQ(pcms(TWaveDirection::Output), (V{"pipewire", "plughw:CARD=PCH,DEV=0"}));
    EXPECT_EQ(pcms(TWaveDirection::Input), (V{"pipewire", "plughw:CARD=PCH,DEV=0"}));
  }
  EXPECT_EQ(pcms(TWaveDirection::Input), (V{"plughw:CARD=PCH,DEV=0"})) << "gone once it stopped";
}

// Through the driver, on a private configuration whose server plugins do not exist: records of a
// server that answers are known without loading its plugin.
TEST_F(SoundServers, ARunningServerIsListedAndItsRecordsNeedNoPlugin) {
  testing::TAlsaTestHome home;
  // With the plugin's library missing, any attempt to load it would fail, so the full records
  // below show that none was made.
  home.AddPcmPlugin("pipewire", home.PathOf("no-such-plugin.so"));
  home.AddSystemConfig("pcm.pipewire { type pipewire hint.description \"PipeWire Sound Server\" }");
  home.AddSystemConfig("pcm.!default { type pipewire }");
  home.Install();
  testing::TScopedEnv runtime("XDG_RUNTIME_DIR", FPlaces.RuntimeDir);
  testing::TScopedEnv remote("PIPEWIRE_REMOTE", "");
  testing::TScopedEnv runtimeDir("PIPEWIRE_RUNTIME_DIR", "");
  // Created before any server listens and kept to the end: the counts below change on this one
  // driver, without a new one or a changed configuration.
  auto driver = CreateAlsaDriver();
  EXPECT_EQ(driver->DeviceCount(TWaveDirection::Output), 0u);
  TFakeServer pipewire(FPlaces.RuntimeDir + "/pipewire-0");
  ASSERT_EQ(driver->DeviceCount(TWaveDirection::Output), 1u) << "listed once it answers";
  // Both reach PipeWire: device 0 is the listed PCM, and the mapper follows pcm.!default, which
  // has the same type.
  for (int32_t device : {0, WAVE_MAPPER}) {
    TWaveDeviceCaps caps;
    ASSERT_EQ(driver->GetCaps(TWaveDirection::Output, device, caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.Formats, 0xFFFFFu) << device << ": a server converts to every standard format";
    EXPECT_EQ(caps.Channels, 2);
  }
  pipewire.Stop();
  TWaveDeviceCaps mapper;
  // Must come before the next DeviceCount call, which could refresh the driver's view and hide a
  // stale mapper record.
  ASSERT_EQ(driver->GetCaps(TWaveDirection::Output, WAVE_MAPPER, mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(mapper.Formats, 0u) << "the mapper's record follows the server without a count first";
  EXPECT_EQ(driver->DeviceCount(TWaveDirection::Input), 0u) << "gone once it stopped answering";
}

TEST(SoundServerNames, ComeFromThePcmNameOrType) {
  TSoundServer s{};
  ASSERT_TRUE(SoundServerOf("pipewire", s));
  EXPECT_STREQ(SoundServerName(s), "PipeWire");
  ASSERT_TRUE(SoundServerOf("pulse", s));
  EXPECT_STREQ(SoundServerName(s), "PulseAudio");
  ASSERT_TRUE(SoundServerOf("jack", s));
  EXPECT_STREQ(SoundServerName(s), "JACK");
  EXPECT_FALSE(SoundServerOf("plughw", s));
  EXPECT_FALSE(SoundServerOf("", s));
}

}  // namespace
}  // namespace tonvale::alsa
