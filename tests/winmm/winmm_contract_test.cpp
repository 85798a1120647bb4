// SPDX-License-Identifier: MIT
// The waveform interface's driver contract, run against the winmm driver under Wine: Wine sends
// the system's waveform audio to its ALSA driver, whose default PCM (ALSA_CONFIG_PATH, set by
// the test) is a file plugin over the private sound server, recording from the file
// TONVALE_WINMM_INFILE names. The devices are found by the names Wine gives that PCM.
#include <cstdlib>
#include <fstream>
#include <vector>

#include "wave_contract.h"
#include "wave_contract.inc"
#include "winmm/winmm_driver.h"

namespace tonvale {
namespace {

constexpr size_t kInputBytes = 32000 * 12;  // 12 s of the contract's format

// Bytes no device could get right by accident.
std::vector<uint8_t> InputBytes(size_t Count) {
  std::vector<uint8_t> out(Count);
  uint32_t x = 99 * 2654435761u + 1;
  for (uint8_t& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Wine's number for the device called Name, or -1.
int32_t DeviceNamed(TWaveDriver& Driver, TWaveDirection Direction, const std::u16string& Name) {
  for (uint32_t d = 0; d < Driver.DeviceCount(Direction); ++d) {
    TWaveDeviceCaps caps;
    if (Driver.GetCaps(Direction, static_cast<int32_t>(d), caps) == MMSYSERR_NOERROR && caps.Name == Name)
      return static_cast<int32_t>(d);
  }
  return -1;
}

// The input file, written once before the devices are first listed: Wine lists a capture device
// only where its PCM opens, which the file plugin's does only once its input file exists.
void WriteInput() {
  static const bool written = [] {
    const char* path = std::getenv("TONVALE_WINMM_INFILE");
    const auto bytes = InputBytes(kInputBytes);
    std::ofstream(path != nullptr ? path : "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
  }();
  (void)written;
}

TWaveContractTarget WineAlsaDevices() {
  TWaveContractTarget t;
  t.Name = "WineAlsa";
  t.CreateDriver = [] {
    WriteInput();
    return CreateWinmmDriver();
  };
  WriteInput();
  auto driver = CreateWinmmDriver();
  t.OutputDevice = DeviceNamed(*driver, TWaveDirection::Output, u"Out: default");
  t.InputDevice = DeviceNamed(*driver, TWaveDirection::Input, u"In: default");
  t.ExpectedInput = [](size_t Count) {
    auto all = InputBytes(kInputBytes);
    all.resize(std::min(Count, all.size()));
    return all;
  };
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Winmm, WaveContract, ::testing::Values(WineAlsaDevices()), WaveContractName);

TEST(WinmmDevices, WineListsTheDefaultPcmByName) {
  WriteInput();
  auto driver = CreateWinmmDriver();
  EXPECT_GE(DeviceNamed(*driver, TWaveDirection::Output, u"Out: default"), 0);
  EXPECT_GE(DeviceNamed(*driver, TWaveDirection::Input, u"In: default"), 0);
}

}  // namespace tonvale
