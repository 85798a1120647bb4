// SPDX-License-Identifier: MIT
// Device-change events of the ALSA driver: the user's configuration edited while a program runs
// reaches its handler, and the lists then hold what the file says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "alsa/alsa_driver.h"
#include "alsa/alsa_watch.h"
#include "alsa_home.h"
#include "change_log.h"
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"

namespace tonvale {
namespace {

using testing::TAlsaTestHome;

bool Listed(const std::string& Name) {
  for (uint32_t i = 0, n = waveOutGetNumDevs(); i < n; ++i)
    if (waveOutGetDeviceName(static_cast<int32_t>(i)) == Name) return true;
  return false;
}

class AlsaDeviceEvents : public ::testing::Test {
 protected:
  AlsaDeviceEvents() {
    FHome.AddFilePcm("tonvale_plain", "Plain file device");
    FHome.Install();
    SetActiveWaveDriver(CreateAlsaDriver());
  }
  ~AlsaDeviceEvents() override { SetActiveWaveDriver(nullptr); }

  // What a user does: the file edited in place, nothing else told.
  void AppendToUserConfig(const std::string& Text) {
    std::ofstream(FHome.PathOf(".asoundrc"), std::ios::binary | std::ios::app) << Text;
  }

  TAlsaTestHome FHome;
};

TEST_F(AlsaDeviceEvents, AConfigurationFileEditedWhileRunningReachesTheHandler) {
  ASSERT_TRUE(Listed("Plain file device"));
  test::TChangeLog log;
  log.Settle(std::chrono::milliseconds(100));
  ASSERT_TRUE(log.Events().empty()) << "a change reported while nothing changed";
  AppendToUserConfig("pcm.tonvale_added {\n  type null\n  hint { description \"Added while running\" }\n}\n");
  ASSERT_TRUE(log.WaitFor(dcOutputList | dcInputList)) << "no event within a second of the edit";
  EXPECT_TRUE(Listed("Added while running"));
  log.Settle();
  EXPECT_EQ(log.Events().size(), 1u);
}

TEST_F(AlsaDeviceEvents, AnEditThatChangesNoListIsNoEvent) {
  test::TChangeLog log;
  log.Settle(std::chrono::milliseconds(100));
  AppendToUserConfig("# a comment\n");
  log.Settle(std::chrono::milliseconds(500));
  EXPECT_TRUE(log.Events().empty());
}

TEST(AlsaWatchFolders, TheNearestFolderIsFollowedButNeverOneThatOtherProgramsKeepBusy) {
  TAlsaTestHome home;
  std::filesystem::create_directories(home.PathOf("alsa"));
  std::ofstream(home.PathOf("alsa/asoundrc")) << "\n";
  const struct {
    std::string Path, Folder;
  } kCases[] = {
      {home.PathOf("alsa"), home.PathOf("alsa")},
      {home.PathOf("alsa/asoundrc"), home.PathOf("alsa")},
      {home.PathOf("missing/asoundrc"), home.Dir()},
      {home.PathOf("a/b/c/asoundrc"), ""},
      {"/dev/tonvale-no-such-folder", ""},
      {"/dev/shm/jack_default_0_0", ""},
      {"/tmp/tonvale-no-such-file", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(alsa::FolderToWatch(c.Path), c.Folder) << c.Path;
}

}  // namespace
}  // namespace tonvale
