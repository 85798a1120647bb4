// SPDX-License-Identifier: MIT
// The waveform interface's driver contract, run against the virtual driver with a manual clock
// (in PCM and in float) and with a clock that runs free.
#include "tonvale/virtual_driver.h"
#include "wave_contract.h"
#include "wave_contract.inc"

namespace tonvale {
namespace {

// Runs the shared waveform contract suite twice against a virtual driver with two outputs and two
// inputs, once on a clock the suite advances and once on a running one. Both targets supply a
// factory that builds a new driver per call and a function giving the bytes an input should
// deliver. That function and the inputs share this pattern, so a change here changes both sides
// together.
const std::vector<uint8_t> kInputPattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

std::shared_ptr<TVirtualDriver> ContractDriver(double ClockRate) {
  auto driver = std::make_shared<TVirtualDriver>();
  driver->AddOutput({.Name = "Contract Output A"});
  driver->AddOutput({.Name = "Contract Output B"});
  driver->AddInput({.Name = "Contract Input A", .Source = VirtualPattern(kInputPattern)});
  driver->AddInput({.Name = "Contract Input B", .Source = VirtualPattern(kInputPattern)});
  driver->SetClockRate(ClockRate);
  return driver;
}

std::vector<uint8_t> ExpectedPattern(size_t Count) {
  std::vector<uint8_t> bytes(Count);
  // The pattern wraps around: a Count of 9 gives the seven bytes, then 0x11 and 0x22.
  for (size_t i = 0; i < Count; ++i) bytes[i] = kInputPattern[i % kInputPattern.size()];
  return bytes;
}

TWaveContractTarget ManualClock() {
  TWaveContractTarget t;
  t.Name = "ManualClock";
  t.CreateDriver = [] { return ContractDriver(0); };
  t.OutputDevice = 1;
  t.InputDevice = 1;
  t.Advance = [](TWaveDriver& Driver, uint32_t Milliseconds) {
    // The downcast holds because CreateDriver above makes a TVirtualDriver.
    static_cast<TVirtualDriver&>(Driver).AdvanceMs(Milliseconds);
  };
  t.ExpectedInput = ExpectedPattern;
  t.ExactTime = true;
  return t;
}

TWaveContractTarget FreeClock() {
  TWaveContractTarget t;
  t.Name = "FreeClock";
  t.CreateDriver = [] { return ContractDriver(20); };
  // The fields must agree: one 16-bit channel makes 2-byte blocks, and 22050 of them a second make
  // 44100 bytes.
  t.Format = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  t.ExpectedInput = ExpectedPattern;
  return t;
}

TWaveContractTarget FloatSamples() {
  TWaveContractTarget t = ManualClock();
  t.Name = "FloatSamples";
  t.Format = {WAVE_FORMAT_IEEE_FLOAT, 2, 8000, 64000, 8, 32, 0};
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Virtual, WaveContract, ::testing::Values(ManualClock(), FreeClock(), FloatSamples()),
                         WaveContractName);

}  // namespace tonvale
