// The waveform interface's driver contract, run against the ALSA driver on file-backed PCMs
// defined in a private ALSA configuration.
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

// The home lives for the whole program; the contract fixture makes it current again for each
// test (other tests in this program use homes of their own).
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

int32_t ContractDevice(TWaveDirection Direction) {
  ContractHome().Activate();
  auto driver = CreateAlsaDriver();
  const uint32_t n = driver->DeviceCount(Direction);
  for (uint32_t i = 0; i < n; ++i) {
    TWaveDeviceCaps caps;
    if (driver->GetCaps(Direction, static_cast<int32_t>(i), caps) == MMSYSERR_NOERROR &&
        caps.Name == u"Tonvale Contract Device")
      return static_cast<int32_t>(i);
  }
  return 0;
}

TWaveContractTarget FileDevices() {
  TWaveContractTarget t;
  t.Name = "FileDevices";
  t.CreateDriver = [] {
    ContractHome().Activate();
    return CreateAlsaDriver();
  };
  t.OutputDevice = ContractDevice(TWaveDirection::Output);
  t.InputDevice = ContractDevice(TWaveDirection::Input);
  t.ExpectedInput = [](size_t Count) {
    auto all = PatternBytes(kInputBytes, 99);
    all.resize(std::min(Count, all.size()));
    return all;
  };
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Alsa, WaveContract, ::testing::Values(FileDevices()), WaveContractName);

}  // namespace tonvale
