// SPDX-License-Identifier: MIT
// The waveform interface's driver contract, run against the PipeWire driver on the private
// server: its default sink and source, chosen by number.
#include "sound_server.h"
#include "wave_contract.h"
#include "wave_contract.inc"

namespace tonvale {
namespace {

// The shared server made current, or the test skipped (the packages missing) or failed.
void UseSharedServer() {
  static server::TSoundServer* shared = new server::TSoundServer(server::TSoundServer::Shared());
  if (!shared->Unusable().empty()) {
    if (shared->Missing()) GTEST_SKIP() << shared->Unusable();
    FAIL() << shared->Unusable();
  }
  shared->Activate();
  EXPECT_TRUE(shared->WaitIdle());
}

TWaveContractTarget ServerDevices() {
  TWaveContractTarget t;
  t.Name = "ServerDevices";
  t.CreateDriver = [] {
    UseSharedServer();
    return CreateWaveDriver("pipewire");
  };
  // The graph's first sink and first source: tonvale-sink and tonvale-source.
  t.OutputDevice = 0;
  t.InputDevice = 0;
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(PipeWire, WaveContract, ::testing::Values(ServerDevices()), WaveContractName);

}  // namespace tonvale
