// The table of drivers and the active one.
#include <mutex>

#include "tonvale/virtual_driver.h"
#include "tonvale/wave_driver.h"
#ifdef TONVALE_HAVE_ALSA
#include "alsa/alsa_driver.h"
#endif

namespace tonvale {
namespace {

struct TDriverEntry {
  const char* Name;
  std::shared_ptr<TWaveDriver> (*Create)();
};

std::shared_ptr<TWaveDriver> MakeVirtual() { return CreateVirtualDriver(); }

const TDriverEntry kDrivers[] = {
#ifdef TONVALE_HAVE_ALSA
    {"alsa", &CreateAlsaDriver},
#endif
    {"virtual", &MakeVirtual},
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
  // The first driver of the table that can be created; an absent one is skipped.
  if (!registry.Default)
    for (const auto& entry : kDrivers)
      if ((registry.Default = entry.Create())) break;
  return registry.Default;
}

void SetActiveWaveDriver(std::shared_ptr<TWaveDriver> Driver) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Mutex);
  registry.Active = std::move(Driver);
}

}  // namespace tonvale
