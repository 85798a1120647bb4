// SPDX-License-Identifier: MIT
// The device-change events: drivers report from any thread; a thread of the front gathers a
// burst and hands it to the program's handler on the main thread.
#include "device_events.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "tonvale/audio.h"

namespace tonvale {
namespace {

using TClock = std::chrono::steady_clock;
// A burst ends when no change came for kQuiet, or kLongestBurst after its first change. Drivers
// gather their own bursts (the PipeWire driver until a round trip to its server returns); what
// comes while the main thread has not yet taken the last is gathered too.
constexpr auto kQuiet = std::chrono::milliseconds(4);
constexpr auto kLongestBurst = std::chrono::milliseconds(50);
constexpr uint32_t kEverything = dcOutputList | dcInputList | dcDefaultOutput | dcDefaultInput;

TDevicesChangedEvent& Handler() {  // main thread
  static TDevicesChangedEvent handler;
  return handler;
}

void Deliver(uint32_t Changes) {
  TDevicesChangedEvent handler = Handler();
  if (handler) handler(Changes);
}

class TDeviceEventThread final : public TThread {
 public:
  TDeviceEventThread() { Start(); }

  void Add(uint32_t Changes) {
    std::lock_guard lk(FLock);
    FPending |= Changes;
    FLast = TClock::now();
    FWake.notify_one();
  }

 protected:
  void Execute() override {
    while (uint32_t changes = NextBurst()) {
      try {
        SynchronizeUnlessTerminated([changes] { Deliver(changes); }, this);
      } catch (...) {
        // The handler's own failure ends that call only.
      }
    }
  }

  void TerminatedSet() override {
    std::lock_guard lk(FLock);
    FWake.notify_one();
  }

 private:
  // The changes of the next burst once it ended; 0 once terminated.
  uint32_t NextBurst() {
    std::unique_lock lk(FLock);
    FWake.wait(lk, [&] { return Terminated() || FPending != 0; });
    const TClock::time_point longest = TClock::now() + kLongestBurst;
    for (TClock::time_point end; !Terminated() && TClock::now() < (end = std::min(FLast + kQuiet, longest));)
      FWake.wait_until(lk, end);
    if (Terminated()) return 0;
    return std::exchange(FPending, 0u);
  }

  std::mutex FLock;
  std::condition_variable FWake;
  uint32_t FPending = 0;    // FLock
  TClock::time_point FLast;  // FLock
};

std::mutex gThreadLock;
TDeviceEventThread* gThread = nullptr;  // gThreadLock

void Post(uint32_t Changes) {
  std::lock_guard lk(gThreadLock);
  if (gThread != nullptr) gThread->Add(Changes);
}

void StopThread() {
  TDeviceEventThread* thread;
  {
    std::lock_guard lk(gThreadLock);
    thread = std::exchange(gThread, nullptr);
  }
  if (thread == nullptr) return;
  thread->Terminate();
  TThread::RemoveQueuedEvents(thread);
  TThread::Release(thread);
}

void StartThread() {
  std::lock_guard lk(gThreadLock);
  if (gThread == nullptr) gThread = new TDeviceEventThread;
}

std::string MappedName(TWaveDirection Direction) {
  try {
    std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
    return driver ? driver->MappedDeviceName(Direction) : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace

void SetDevicesChangedHandler(TDevicesChangedEvent Handler) {
  const bool listening = static_cast<bool>(Handler);
  ::tonvale::Handler() = std::move(Handler);
  if (!listening) return StopThread();
  StartThread();
  if (std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver()) driver->WatchDevices();
}

void NotifyWaveDevicesChanged(const TWaveDriver* Driver, uint32_t Changes) {
  if (Changes != 0 && IsActiveWaveDriver(Driver)) Post(Changes);
}

void ActiveWaveDriverChanged() {
  {
    std::lock_guard lk(gThreadLock);
    if (gThread == nullptr) return;
  }
  if (std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver()) driver->WatchDevices();
  Post(kEverything);
}

std::string waveOutGetMappedDeviceName() { return MappedName(TWaveDirection::Output); }
std::string waveInGetMappedDeviceName() { return MappedName(TWaveDirection::Input); }

}  // namespace tonvale
