// SPDX-License-Identifier: MIT
// The PipeWire driver on the private server as devices come and go: its lists are built once
// per change of the node set, and the changes of nodes and of the default reach the program's
// device-change handler.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "change_log.h"
#include "pipewire/pw_driver.h"
#include "pump.h"
#include "tonvale/audio.h"
#include "server_fixture.h"
#include "tonvale/platform/text.h"

namespace tonvale::server {
namespace {

using namespace std::chrono_literals;

class PipeWireDeviceChange : public ServerTest {
 protected:
  PipeWireDeviceChange() { FDriverName = "pipewire"; }

  void TearDown() override {
    FLog.reset();
    for (const std::string& name : FCreated) Run({"pw-cli", "destroy", name});
    ServerTest::TearDown();
  }

  // Starts following the changes, once what the server still does for the tests before (the
  // session manager choosing the defaults again) is over.
  void Follow() {
    FLog.emplace();
    FLog->Settle(300ms);
    FLog->Clear();
  }

  // The properties of a sink named Name ("<Name> card" in the lists), kept after pw-cli ends.
  std::string SinkProps(const std::string& Name) {
    FCreated.push_back(Name);
    return "{ factory.name = support.null-audio-sink node.name = " + Name + " node.description = \"" + Name +
           " card\" media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }";
  }

  int Run(const std::vector<std::string>& Argv) {
    TChild child(Argv, FCurrent->PathOf("device-change.log"));
    return child.Wait(10000);
  }

  static bool Listed(const std::string& Name) {
    for (uint32_t i = 0, n = waveOutGetNumDevs(); i < n; ++i)
      if (waveOutGetDeviceName(static_cast<int32_t>(i)) == Name) return true;
    return false;
  }

  std::optional<test::TChangeLog> FLog;
  std::vector<std::string> FCreated;
};

// What a program does to choose an output by its name: the count, then each record in turn.
int32_t ChooseOutput(const std::u16string& Name) {
  for (uint32_t i = 0, n = waveOutGetNumDevs(); i < n; ++i) {
    WAVEOUTCAPSW caps{};
    if (waveOutGetDevCapsW(static_cast<int32_t>(i), &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    waveOutGetDeviceName(static_cast<int32_t>(i));
    if (Name == caps.szPname) return static_cast<int32_t>(i);
  }
  return -2;
}

TEST_F(PipeWireDeviceChange, ChoosingADeviceByNameBuildsTheListOnceWhileTheNodesStay) {
  ASSERT_GE(waveOutGetNumDevs(), 5u);
  const uint64_t before = pw::DeviceListBuilds();
  EXPECT_EQ(ChooseOutput(u"Tonvale mono feed"), 4);
  EXPECT_LE(pw::DeviceListBuilds() - before, 1u) << "built again for a list that did not change";
  const uint64_t again = pw::DeviceListBuilds();
  EXPECT_EQ(ChooseOutput(u"Tonvale mono feed"), 4);
  EXPECT_EQ(pw::DeviceListBuilds(), again) << "the unchanged list is built again";
}

TEST_F(PipeWireDeviceChange, ANodeCreatedAndDestroyedReachesTheHandlerWithinASecond) {
  ASSERT_NO_FATAL_FAILURE(Follow());
  ASSERT_EQ(Run({"pw-cli", "create-node", "adapter", SinkProps("tonvale-plug")}), 0);
  ASSERT_TRUE(FLog->WaitFor(dcOutputList | dcInputList)) << "no event within a second of the node";
  EXPECT_TRUE(Listed("tonvale-plug card"));
  FLog->Clear();
  ASSERT_EQ(Run({"pw-cli", "destroy", "tonvale-plug"}), 0);
  FCreated.clear();
  ASSERT_TRUE(FLog->WaitFor(dcOutputList | dcInputList)) << "no event within a second of its going";
  EXPECT_FALSE(Listed("tonvale-plug card"));
}

TEST_F(PipeWireDeviceChange, ABurstOfFiveNodesIsOneEvent) {
  ASSERT_NO_FATAL_FAILURE(Follow());
  std::string lines;
  for (int i = 1; i <= 5; ++i) lines += "create-node adapter " + SinkProps("tonvale-burst" + std::to_string(i)) + "\n";
  // One client sends the five at once, as a sound card's nodes come.
  TChild cli({"sh", "-c", "printf '%s' \"$0\" | pw-cli", lines}, FCurrent->PathOf("device-change.log"));
  ASSERT_TRUE(test::PumpUntil([] { return Listed("tonvale-burst5 card"); }, 2000ms)) << "the five were not listed";
  cli.Stop(SIGTERM);
  FLog->Settle();
  ASSERT_FALSE(FLog->Events().empty());
  EXPECT_EQ(FLog->Events().size(), 1u) << "the burst came as several events: " << ::testing::PrintToString(FLog->Events());
}

TEST_F(PipeWireDeviceChange, TheDefaultChangedWithPwMetadataReachesTheMappersName) {
  ASSERT_EQ(waveOutGetMappedDeviceName(), "Tonvale test sink");
  EXPECT_EQ(waveInGetMappedDeviceName(), "Tonvale test source");
  ASSERT_NO_FATAL_FAILURE(Follow());
  const std::string key = "default.configured.audio.sink";
  ASSERT_EQ(Run({"pw-metadata", "0", key, R"({"name":"tonvale-feed"})", "Spa:String:JSON"}), 0);
  const bool told = FLog->WaitFor(dcDefaultOutput);
  const std::string mapped = waveOutGetMappedDeviceName();
  Run({"pw-metadata", "0", key, R"({"name":"tonvale-sink"})", "Spa:String:JSON"});
  ASSERT_TRUE(told) << "no event within a second of the new default";
  EXPECT_EQ(mapped, "Tonvale test feed");
  ASSERT_TRUE(FLog->WaitFor(dcDefaultOutput)) << "the default put back was not reported";
  test::PumpUntil([] { return waveOutGetMappedDeviceName() == "Tonvale test sink"; }, 1000ms);
  EXPECT_EQ(waveOutGetMappedDeviceName(), "Tonvale test sink");
}

}  // namespace
}  // namespace tonvale::server
