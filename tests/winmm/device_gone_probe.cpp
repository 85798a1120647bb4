// SPDX-License-Identifier: MIT
// Plays (out) or records (in) on Wine's default device through the winmm driver, says "running"
// once its buffers are queued, and then expects the device to go (the test stops the sound server
// behind it): every buffer comes back done within the deadline and the device answers
// MMSYSERR_NODRIVER. Exit 0 when it did; the reason otherwise.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "tonvale/wave_driver.h"

using namespace tonvale;

namespace {

constexpr int kBuffers = 4;
constexpr uint32_t kDeadlineMs = 20000;

int32_t DeviceNamed(TWaveDirection Direction, const char* Name) {
  const std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  for (uint32_t d = 0; d < driver->DeviceCount(Direction); ++d)
    if (driver->DeviceName(Direction, static_cast<int32_t>(d)) == Name) return static_cast<int32_t>(d);
  return -1;
}

bool AllDone(const std::vector<WAVEHDR>& Headers) {
  for (const WAVEHDR& h : Headers)
    if ((std::atomic_ref(const_cast<WAVEHDR&>(h).dwFlags).load() & WHDR_DONE) == 0) return false;
  return true;
}

int Fail(const char* Why) {
  std::printf("%s\n", Why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool output = argc > 1 && std::strcmp(argv[1], "out") == 0;
  const TWaveDirection direction = output ? TWaveDirection::Output : TWaveDirection::Input;
  const int32_t device = DeviceNamed(direction, output ? "Out: default" : "In: default");
  if (device < 0) return Fail("no default device");
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  std::vector<std::vector<uint8_t>> data(kBuffers, std::vector<uint8_t>(192000));  // a second each
  std::vector<WAVEHDR> headers(kBuffers);
  intptr_t handle = 0;
  const MMRESULT opened = output ? waveOutOpen(&handle, device, &format, 0, 0, CALLBACK_NULL)
                                 : waveInOpen(&handle, device, &format, 0, 0, CALLBACK_NULL);
  if (opened != MMSYSERR_NOERROR) return Fail("open failed");
  for (int i = 0; i < kBuffers; ++i) {
    headers[i].lpData = reinterpret_cast<decltype(headers[i].lpData)>(data[i].data());
    headers[i].dwBufferLength = 192000;
    const MMRESULT r = output ? (waveOutPrepareHeader(handle, &headers[i], sizeof(WAVEHDR)) ||
                                 waveOutWrite(handle, &headers[i], sizeof(WAVEHDR)))
                              : (waveInPrepareHeader(handle, &headers[i], sizeof(WAVEHDR)) ||
                                 waveInAddBuffer(handle, &headers[i], sizeof(WAVEHDR)));
    if (r != MMSYSERR_NOERROR) return Fail("queueing failed");
  }
  if (!output && waveInStart(handle) != MMSYSERR_NOERROR) return Fail("start failed");
  std::printf("running\n");
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (!AllDone(headers) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!AllDone(headers)) return Fail("the buffers did not come back after the device went");
  MMTIME time{};
  time.wType = TIME_BYTES;
  const MMRESULT position = output ? waveOutGetPosition(handle, &time, sizeof time) : waveInGetPosition(handle, &time, sizeof time);
  if (position != MMSYSERR_NODRIVER) return Fail("the device still answers after it went");
  for (WAVEHDR& h : headers)
    output ? waveOutUnprepareHeader(handle, &h, sizeof h) : waveInUnprepareHeader(handle, &h, sizeof h);
  if ((output ? waveOutClose(handle) : waveInClose(handle)) != MMSYSERR_NOERROR) return Fail("close failed");
  std::printf("gone\n");
  return 0;
}
