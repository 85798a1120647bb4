// SPDX-License-Identifier: MIT
// The component pipeline alone: TFRecorder on the virtual driver with its clock running free,
// through the worker's hand-off, the completion pass and the owner's handlers, against a bare
// loop that makes the same waveform calls and waits on the same completion event on one thread.
// Both are paced by the driver's own thread, so the figure compared is the CPU time (user +
// system, every thread of the process) per buffer. Prints table rows.
//
// Usage: tonvale_pipeline_bench [seconds per run=1.5] [repeats=3]
#include <atomic>
#include <cstdlib>
#include <memory>

#include "bench_util.h"
#include "tonvale/audio.h"
#include "tonvale/virtual_driver.h"

using namespace tonvale;
using namespace tonvale::bench;

namespace {

// Bytes per buffer, shared by both loops so that a buffer stands for the same amount of audio in
// each. At the bare loop's 4 bytes a frame and 8000 frames a second, it holds 256 frames, or 32
// ms.
constexpr uint32_t kBufferSize = 1024;

double CpuNow() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct TResult {
  double CpuPerBuffer = 0;  // seconds
  double BuffersPerSecond = 0;
};

// Loop polls the predicate it is given and returns how many buffers came back. Both clocks are
// read after it returns, so its setup and teardown count too. No buffers gives an all-zero result
// instead of a division by zero, and main takes that as a failure.
TResult Measure(double Seconds, const std::function<uint64_t(const std::function<bool()>&)>& Loop) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuNow();
  const uint64_t buffers = Loop([&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= Seconds;
  });
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (buffers == 0) return {};
  return {(CpuNow() - cpu) / static_cast<double>(buffers), static_cast<double>(buffers) / wall};
}

uint64_t ComponentLoop(const std::function<bool()>& TimeUp) {
  static uint8_t memory[2][kBufferSize];
  std::vector<uint8_t*> spare{memory[0], memory[1]};
  uint64_t released = 0;
  // Declared after spare and released, so it is destroyed before the variables its handlers refer
  // to.
  TFRecorder recorder;
  // With both buffers out, Buffer and Size stay as they came. spare has no lock, so the two
  // handlers must not run at the same time.
  recorder.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (spare.empty()) return;
    Buffer = spare.back();
    spare.pop_back();
    Size = kBufferSize;
  });
  recorder.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t) {
    spare.push_back(static_cast<uint8_t*>(Buffer));
    ++released;
  });
  recorder.SetDevice(0);
  recorder.Open();
  recorder.Start();
  while (!TimeUp()) CheckSynchronize(10);
  // Closed before released is read, so a buffer handed back during the close is still counted.
  recorder.Close();
  return released;
}

uint64_t BareLoop(const std::function<bool()>& TimeUp) {
  static uint8_t memory[2][kBufferSize];
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
  // Auto-reset and initially unsignalled: each successful wait consumes the signal.
  const HANDLE event = CreateEventW(nullptr, false, false, nullptr);
  HWAVEIN in = 0;
  if (waveInOpen(&in, 0, &format, static_cast<uintptr_t>(event), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) return 0;
  WAVEHDR headers[2]{};
  for (int i = 0; i < 2; ++i) {
    headers[i].lpData = reinterpret_cast<char*>(memory[i]);
    headers[i].dwBufferLength = kBufferSize;
    waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR));
    waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR));
  }
  waveInStart(in);
  uint64_t released = 0;
  int head = 0;
  while (!TimeUp()) {
    // The timeout lets TimeUp be polled even when no buffer completes.
    WaitForSingleObject(event, 10);
    // Two completions can merge into one signal of the event, so every finished header is taken
    // before waiting again. The acquire load makes the driver thread's writes to the header
    // visible once the done flag is seen.
    while (std::atomic_ref<uint32_t>(headers[head].dwFlags).load(std::memory_order_acquire) & WHDR_DONE) {
      WAVEHDR& h = headers[head];
      waveInUnprepareHeader(in, &h, sizeof(WAVEHDR));
      ++released;
      // Clears the done flag, which would otherwise make the inner loop take this header again at
      // once.
      h = WAVEHDR{};
      h.lpData = reinterpret_cast<char*>(memory[head]);
      h.dwBufferLength = kBufferSize;
      waveInPrepareHeader(in, &h, sizeof(WAVEHDR));
      waveInAddBuffer(in, &h, sizeof(WAVEHDR));
      // Buffers finish in the order they were queued, so the next to check alternates 0, 1, 0.
      head ^= 1;
    }
  }
  // Takes back the buffers still queued, which must happen before they are unprepared and the
  // device closed. These are not counted.
  waveInReset(in);
  for (WAVEHDR& h : headers) waveInUnprepareHeader(in, &h, sizeof(WAVEHDR));
  waveInClose(in);
  CloseHandle(event);
  return released;
}

}  // namespace

int main(int Argc, char** Argv) {
  const double seconds = Argc > 1 ? std::atof(Argv[1]) : 1.5;
  const int repeats = Argc > 2 ? std::atoi(Argv[2]) : 3;
  auto driver = std::make_shared<TVirtualDriver>();
  driver->AddInput({.Name = "Bench input", .Source = VirtualSilence()});
  driver->SetCallLogCapacity(64);
  SetActiveWaveDriver(driver);
  driver->SetClockRate(1e6);

  // Starts at a cost far above a real one, so the first run replaces it.
  TResult component{1e9, 0}, bare{1e9, 0};
  try {
    for (int r = 0; r < repeats; ++r) {
      const TResult c = Measure(seconds, ComponentLoop), b = Measure(seconds, BareLoop);
      if (c.BuffersPerSecond == 0 || b.BuffersPerSecond == 0) throw std::runtime_error("no buffer came back");
      // Keeps the cheapest run of each side, the one least disturbed by other load; its buffer
      // rate comes along, even if another run was faster.
      if (c.CpuPerBuffer < component.CpuPerBuffer) component = c;
      if (b.CpuPerBuffer < bare.CpuPerBuffer) bare = b;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipeline bench: %s\n", e.what());
    SetActiveWaveDriver(nullptr);
    return 1;
  }
  SetActiveWaveDriver(nullptr);
  // Costs of 3 us and 2 us, for example, give a ratio of 1.50, which meets the limit of 2.00.
  Row("recorder pipeline CPU per buffer (" + Fixed(component.BuffersPerSecond, "buffers/s", 0) + ")",
      Fixed(component.CpuPerBuffer * 1e6, "us"), "bare loop " + Fixed(bare.CpuPerBuffer * 1e6, "us"),
      component.CpuPerBuffer / bare.CpuPerBuffer, 2.0, true);
  return 0;
}
