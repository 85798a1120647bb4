// SPDX-License-Identifier: MIT
#include "wave_contract.h"
#include "wave_records.h"

#include <atomic>
#include <chrono>

namespace tonvale {

std::string WaveContractName(const ::testing::TestParamInfo<TWaveContractTarget>& Info) {
  return Info.param.Name;
}

void WaveContract::SetUp() {
  FDriver = Target().CreateDriver();
  ASSERT_NE(FDriver, nullptr);
  SetActiveWaveDriver(FDriver);
  // Auto-reset and initially unsignalled: each satisfied wait consumes the signal, so WaitUntil()
  // does not spin on an old one.
  FEvent = CreateEventW(nullptr, false, false, nullptr);
  ASSERT_NE(FEvent, 0);
}

// Reset comes first because it returns the queued buffers; closing a device that still has some
// fails with WAVERR_STILLPLAYING.
void ResetAndCloseAll(const std::vector<HWAVEOUT>& Outs, const std::vector<HWAVEIN>& Ins) {
  for (HWAVEOUT h : Outs) {
    waveOutReset(h);
    waveOutClose(h);
  }
  for (HWAVEIN h : Ins) {
    waveInReset(h);
    waveInClose(h);
  }
}

void WaveContract::TearDown() {
  // Whatever a failed test left open is released before its buffers go.
  ResetAndCloseAll(FOuts, FIns);
  SetActiveWaveDriver(nullptr);
  // Closed after the devices that signal it. It is still 0 when SetUp() stopped at the driver
  // check, as TearDown() runs even then.
  if (FEvent != 0) CloseHandle(FEvent);
}

uint32_t WaveContract::BytesForMs(uint32_t Milliseconds) const {
  // The 64-bit product cannot overflow, and dividing before multiplying by the block size keeps
  // whole frames. At 8000 Hz with 4-byte frames, 20 ms is 160 frames, or 640 bytes.
  return static_cast<uint32_t>(uint64_t{Format().nSamplesPerSec} * Milliseconds / 1000) * Format().nBlockAlign;
}

HWAVEOUT WaveContract::OpenOut() {
  HWAVEOUT h = 0;
  MMRESULT r = waveOutOpen(&h, Target().OutputDevice, &Format(), static_cast<uintptr_t>(FEvent), 0, CALLBACK_EVENT);
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  EXPECT_NE(h, 0);
  if (h != 0) FOuts.push_back(h);
  return h;
}

HWAVEIN WaveContract::OpenIn() {
  HWAVEIN h = 0;
  MMRESULT r = waveInOpen(&h, Target().InputDevice, &Format(), static_cast<uintptr_t>(FEvent), 0, CALLBACK_EVENT);
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  EXPECT_NE(h, 0);
  if (h != 0) FIns.push_back(h);
  return h;
}

WAVEHDR* WaveContract::NewBuffer(uint32_t Bytes, uint8_t Fill) {
  TBuffer& buffer = FBuffers.emplace_back();
  buffer.Data.assign(Bytes, Fill);
  buffer.Header.lpData = test::DataPointer(buffer.Data.data());
  buffer.Header.dwBufferLength = Bytes;
  return &buffer.Header;
}

void WaveContract::Pass(uint32_t Milliseconds) {
  if (Target().Advance) Target().Advance(*FDriver, Milliseconds);
}

bool WaveContract::WaitUntil(const std::function<bool()>& Done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Target().TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return Done();
    Pass(20);
    // A target that advances its own clock has signalled by now; others need real time.
    WaitForSingleObject(FEvent, Target().Advance ? 1 : 20);
  }
  return true;
}

uint32_t WaveContract::Flags(const WAVEHDR* Header) {
  return std::atomic_ref(const_cast<WAVEHDR*>(Header)->dwFlags).load(std::memory_order_acquire);
}

uint32_t WaveContract::Recorded(const WAVEHDR* Header) {
  return std::atomic_ref(const_cast<WAVEHDR*>(Header)->dwBytesRecorded).load(std::memory_order_acquire);
}

}  // namespace tonvale
