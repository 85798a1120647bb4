// SPDX-License-Identifier: MIT
// The waveform interface's driver contract, run against the ALSA driver on file-backed PCMs
// defined in a private ALSA configuration, in PCM and in float.
#include "alsa/alsa_driver.h"
#include "alsa_home.h"
#include "wave_contract.h"
#include "wave_contract.inc"

namespace tonvale {
namespace {

using testing::PatternBytes;
using testing::TAlsaTestHome;

constexpr const char* kPcm = "tonvale_contract";
constexpr size_t kInputBytes = 32000 * 12;  // 12 s of the contract's format

// Made by the first test that runs (never while tests are registered or listed) and kept for
// the whole program; the contract fixture makes it current again for each test (other tests in
// this program use homes of their own).
TAlsaTestHome& ContractHome() {
  static TAlsaTestHome* home = [] {
    auto* h = new TAlsaTestHome;
    h->AddFilePcm(kPcm, "Tonvale Contract Device");
    h->Install();
    h->WriteInput(kPcm, PatternBytes(kInputBytes, 99));
    return h;
  }();
  return *home;
}

TWaveContractTarget FileDevices() {
  TWaveContractTarget t;
  t.Name = "FileDevices";
  t.CreateDriver = [] {
    ContractHome().Activate();
    return CreateAlsaDriver();
  };
  // The private configuration lists only the contract's PCM.
  t.OutputDevice = 0;
  t.InputDevice = 0;
  t.ExpectedInput = [](size_t Count) {
    auto all = PatternBytes(kInputBytes, 99);
    all.resize(std::min(Count, all.size()));
    return all;
  };
  return t;
}

TWaveContractTarget FloatFileDevices() {
  TWaveContractTarget t = FileDevices();
  t.Name = "FloatFileDevices";
  t.Format = {WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32000, 4, 32, 0};  // the byte rate of the PCM target
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Alsa, WaveContract, ::testing::Values(FileDevices(), FloatFileDevices()), WaveContractName);

TEST(AlsaContractDevice, IsTheOnlyDeviceOfThePrivateConfiguration) {
  ContractHome().Activate();
  auto driver = CreateAlsaDriver();
  for (TWaveDirection d : {TWaveDirection::Output, TWaveDirection::Input}) {
    ASSERT_EQ(driver->DeviceCount(d), 1u);
    TWaveDeviceCaps caps;
    ASSERT_EQ(driver->GetCaps(d, 0, caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.Name, u"Tonvale Contract Device");
  }
}

}  // namespace tonvale
