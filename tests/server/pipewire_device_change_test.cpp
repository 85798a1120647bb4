// SPDX-License-Identifier: MIT
// The PipeWire driver on the private server as devices come and go: its lists are built once
// per change of the node set.
#include <gtest/gtest.h>

#include "pipewire/pw_driver.h"
#include "server_fixture.h"
#include "tonvale/platform/text.h"

namespace tonvale::server {
namespace {

class PipeWireDeviceChange : public ServerTest {
 protected:
  PipeWireDeviceChange() { FDriverName = "pipewire"; }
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

}  // namespace
}  // namespace tonvale::server
