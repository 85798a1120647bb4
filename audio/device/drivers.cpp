// SPDX-License-Identifier: MIT
// The table of drivers and the active one.
#include <cstdlib>
#include <mutex>
#include <utility>

#include "device_events.h"
#include "tonvale/virtual_driver.h"
#include "tonvale/wave_driver.h"
#ifdef TONVALE_HAVE_PIPEWIRE
#include "pipewire/pw_connection.h"
#include "pipewire/pw_driver.h"
#endif
#ifdef TONVALE_HAVE_ALSA
#include "alsa/alsa_driver.h"
#endif
#ifdef TONVALE_HAVE_WINMM
#include "winmm/winmm_driver.h"
#endif

namespace tonvale {
namespace {

struct TDriverEntry {
  const char* Name;
  std::shared_ptr<TWaveDriver> (*Create)();
  // Whether it is the default here (null: when no driver before it is).
  bool (*Answers)();
};

std::shared_ptr<TWaveDriver> MakeVirtual() { return CreateVirtualDriver(); }

const TDriverEntry kDrivers[] = {
#ifdef TONVALE_HAVE_WINMM
    {"winmm", &CreateWinmmDriver, nullptr},
#endif
#ifdef TONVALE_HAVE_PIPEWIRE
    {"pipewire", &CreatePipeWireDriver, &pw::PipeWireUsable},
#endif
#ifdef TONVALE_HAVE_ALSA
    {"alsa", &CreateAlsaDriver, nullptr},
#endif
    {"virtual", &MakeVirtual, nullptr},
};

struct TRegistry {
  std::mutex Mutex;
  std::shared_ptr<TWaveDriver> Active;
  std::shared_ptr<TWaveDriver> Default;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// The driver TONVALE_DRIVER names, else the first of the table that answers here: PipeWire when
// its server answers on its socket and libpipewire loads, else ALSA.
std::shared_ptr<TWaveDriver> ChooseDefault() {
  const char* wanted = std::getenv("TONVALE_DRIVER");
  if (wanted != nullptr && *wanted != '\0')
    if (std::shared_ptr<TWaveDriver> d = CreateWaveDriver(wanted)) return d;
  for (const auto& entry : kDrivers)
    if (entry.Answers == nullptr || entry.Answers())
      if (std::shared_ptr<TWaveDriver> d = entry.Create()) return d;
  return nullptr;
}

}  // namespace

std::vector<std::string> WaveDriverNames() {
  std::vector<std::string> names;
  for (const auto& entry : kDrivers) names.emplace_back(entry.Name);
  return names;
}

std::shared_ptr<TWaveDriver> CreateWaveDriver(const std::string& Name) {
  for (const auto& entry : kDrivers)
    if (Name == entry.Name) return entry.Create();
  return nullptr;
}

std::shared_ptr<TWaveDriver> ActiveWaveDriver() {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Mutex);
  if (registry.Active) return registry.Active;
  // Chosen once per process, at the first call.
  if (!registry.Default) registry.Default = ChooseDefault();
  return registry.Default;
}

void SetActiveWaveDriver(std::shared_ptr<TWaveDriver> Driver) {
  std::shared_ptr<TWaveDriver> previous;
  {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    previous = std::exchange(registry.Active, std::move(Driver));
  }
  // Out of the lock: a driver that ends may wait for its threads, which may be reporting a change.
  previous.reset();
  ActiveWaveDriverChanged();
}

bool IsActiveWaveDriver(const TWaveDriver* Driver) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Mutex);
  const TWaveDriver* active = registry.Active ? registry.Active.get() : registry.Default.get();
  return Driver != nullptr && Driver == active;
}

}  // namespace tonvale
