// SPDX-License-Identifier: MIT
#pragma once
// The fixture of the waveform interface's driver contract (the tests are in wave_contract.inc).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tonvale/wave_driver.h"

namespace tonvale {

// What the contract runs against.
struct TWaveContractTarget {
  std::string Name;  // suffix of the test names: letters, digits and '_'
  // A fresh driver with the devices below; the fixture makes it the active driver.
  std::function<std::shared_ptr<TWaveDriver>()> CreateDriver;
  int32_t OutputDevice = 0;
  int32_t InputDevice = 0;
  // A format both devices accept: PCM, or 32-bit float for a driver that carries it.
  WAVEFORMATEX Format{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
  // Lets about Milliseconds of audio time pass on every open device. Empty when the devices run
  // on their own (a free clock, or as fast as they are fed): the contract then only waits.
  std::function<void(TWaveDriver& Driver, uint32_t Milliseconds)> Advance;
  // The first Count bytes the input device records; empty when the content is not checked.
  std::function<std::vector<uint8_t>(size_t Count)> ExpectedInput;
  // Time is exactly what Advance let pass: positions and partial counts are checked exactly.
  bool ExactTime = false;
  // How long to wait for something the devices will do, at most.
  uint32_t TimeoutMs = 10000;
};

// Resets and closes every handle a test opened (already closed ones just fail).
void ResetAndCloseAll(const std::vector<HWAVEOUT>& Outs, const std::vector<HWAVEIN>& Ins);

std::string WaveContractName(const ::testing::TestParamInfo<TWaveContractTarget>& Info);
inline void PrintTo(const TWaveContractTarget& Target, std::ostream* Out) { *Out << Target.Name; }

class WaveContract : public ::testing::TestWithParam<TWaveContractTarget> {
 protected:
  void SetUp() override;
  void TearDown() override;

  const TWaveContractTarget& Target() const { return GetParam(); }
  const WAVEFORMATEX& Format() const { return GetParam().Format; }
  uint32_t BytesForMs(uint32_t Milliseconds) const;

  // Opens the target device with the fixture's event; fails the test when it cannot.
  HWAVEOUT OpenOut();
  HWAVEIN OpenIn();
  // A prepared-able buffer of Bytes bytes, all Fill, kept alive by the fixture.
  WAVEHDR* NewBuffer(uint32_t Bytes, uint8_t Fill = 0);

  // Lets a little time pass (Advance, when the target has it).
  void Pass(uint32_t Milliseconds);
  // Lets time pass and waits for the event until Done() holds or the timeout ends.
  bool WaitUntil(const std::function<bool()>& Done);

  static uint32_t Flags(const WAVEHDR* Header);
  static bool IsDone(const WAVEHDR* Header) { return (Flags(Header) & WHDR_DONE) != 0; }
  static uint32_t Recorded(const WAVEHDR* Header);

  std::shared_ptr<TWaveDriver> FDriver;
  HANDLE FEvent = 0;

 private:
  struct TBuffer {
    std::vector<uint8_t> Data;
    WAVEHDR Header{};
  };
  std::list<TBuffer> FBuffers;
  std::vector<HWAVEOUT> FOuts;
  std::vector<HWAVEIN> FIns;
};

}  // namespace tonvale
