// SPDX-License-Identifier: MIT
// A device by number or by name: numbers shift when devices come and go, names stay.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "cli.h"
#include "tonvale/wave_driver.h"

namespace tonvale::cli {
namespace {

struct TCandidate {
  int32_t Device;
  std::string Name;  // the capability record's
  std::string Full;  // the driver's full name; empty when it gives none beyond the record's
};

std::vector<TCandidate> Candidates(const TFWaveComponent& Component) {
  std::vector<TCandidate> list;
  for (int32_t d = 0, count = Component.DeviceCount(); d < count; ++d) {
    try {
      const std::string name = Component.DeviceName(d), full = FullDeviceName(Component, d);
      list.push_back({d, name, full == name ? "" : full});
    } catch (const EAudioError&) {  // a device that gives no name cannot be named
    }
  }
  return list;
}

std::string Lower(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Lower(Text).find(Lower(Part)) != std::string::npos;
}

std::string Listed(const std::vector<TCandidate>& List) {
  std::string text;
  for (const TCandidate& c : List) text += "\n  " + std::to_string(c.Device) + "  " + (c.Full.empty() ? c.Name : c.Full);
  return text;
}

void CheckNumber(const TFWaveComponent& Component, int32_t Device, const char* Kind) {
  if (Device == -1) return;  // the mapper needs no list
  const int32_t count = Component.DeviceCount();
  if (Device >= 0 && Device < count) return;
  const std::string range = count == 0   ? "only -1 (Mapper)"
                            : count == 1 ? "-1 (Mapper) or 0"
                                         : "-1 (Mapper) or 0 to " + std::to_string(count - 1);
  throw TCliError(ExitUnknownDevice, "no " + std::string(Kind) + " device " + std::to_string(Device) +
                                         ": use " + range + " (see tonvale-cli devices)");
}

int32_t ByName(const TFWaveComponent& Component, const std::string& Name, const char* Kind) {
  if (Name == "Mapper") return -1;
  const std::vector<TCandidate> all = Candidates(Component);
  std::vector<TCandidate> exact, partial;
  for (const TCandidate& c : all) {
    if (c.Name == Name || (!c.Full.empty() && c.Full == Name)) exact.push_back(c);
    if (!Name.empty() && (Contains(c.Name, Name) || Contains(c.Full, Name))) partial.push_back(c);
  }
  const std::vector<TCandidate>& found = exact.empty() ? partial : exact;
  if (found.size() == 1) return found.front().Device;
  const std::string quoted = std::string(Kind) + " device \"" + Name + "\"";
  if (found.empty())
    throw TCliError(ExitUnknownDevice, "no " + quoted + "; the " + Kind + " devices are:\n  -1  Mapper" + Listed(all));
  throw TCliError(ExitUnknownDevice, quoted + " is ambiguous; it names:" + Listed(found));
}

}  // namespace

std::string FullDeviceName(const TFWaveComponent& Component, int32_t Device) {
  return dynamic_cast<const TFRecorder*>(&Component) != nullptr ? waveInGetDeviceName(Device)
                                                                 : waveOutGetDeviceName(Device);
}

int32_t ChooseDevice(const TFWaveComponent& Component, const std::string& Text, const char* Kind) {
  int32_t number = 0;
  const char* const end = Text.data() + Text.size();
  const auto [at, error] = std::from_chars(Text.data(), end, number);
  if (!Text.empty() && error == std::errc{} && at == end) {
    CheckNumber(Component, number, Kind);
    return number;
  }
  return ByName(Component, Text, Kind);
}

}  // namespace tonvale::cli
