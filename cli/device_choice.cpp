// SPDX-License-Identifier: MIT
// A device by number or by name: numbers shift when devices come and go, names stay.
#include <algorithm>
#include <charconv>

#include "case_fold.h"
#include "cli.h"

namespace tonvale::cli {
namespace {

struct TCandidate {
  int32_t Device;
  std::string Name;  // the capability record's
  std::string Full;  // the driver's full name; empty when it gives none beyond the record's
};

// A device's record name as the lists show it, from its capability record (which may cost
// opening the device).
bool RecordName(const TFWaveComponent& Component, int32_t Device, std::string& Name) {
  try {
    Name = ShownName(Component.DeviceName(Device));
    return true;
  } catch (const EAudioError&) {  // a device that gives no name cannot be named
    return false;
  }
}

// A device's full name as the lists show it (cheap where the driver gives one: from its list);
// empty for a device that gives no name.
std::string ListedName(const TFWaveComponent& Component, int32_t Device) {
  try {
    return ShownName(Component.FullDeviceName(Device));
  } catch (const EAudioError&) {
    return {};
  }
}

// Full: the listed names, one a device.
std::vector<TCandidate> Candidates(const TFWaveComponent& Component, const std::vector<std::string>& Full) {
  std::vector<TCandidate> list;
  for (int32_t d = 0; d < static_cast<int32_t>(Full.size()); ++d)
    if (std::string name; RecordName(Component, d, name))
      list.push_back({d, name, Full[d] == name ? "" : Full[d]});
  return list;
}

// UTF-16 units of UTF-8 Text (roughly, where it is not UTF-8: then no record holds it anyway).
size_t Utf16Units(const std::string& Text) {
  size_t units = 0;
  for (unsigned char c : Text) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return units;
}

// The one device whose full name is exactly Name when no other device's record name is Name
// either, else -1. Only the records that could name it too are read, so choosing a device by
// its full name opens no device to read its record.
int32_t ByFullName(const TFWaveComponent& Component, const std::vector<std::string>& Full, const std::string& Name) {
  if (Name.empty() || std::count(Full.begin(), Full.end(), Name) != 1) return -1;
  const int32_t device = static_cast<int32_t>(std::find(Full.begin(), Full.end(), Name) - Full.begin());
  if (Utf16Units(Name) > MAXPNAMELEN) return device;  // longer than any record's name
  for (int32_t d = 0; d < static_cast<int32_t>(Full.size()); ++d)
    if (std::string name; d != device && RecordName(Component, d, name) && name == Name) return -1;
  return device;
}

bool Contains(const std::string& Text, const std::string& Part) {
  return CaseFolded(Text).find(CaseFolded(Part)) != std::u32string::npos;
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
  const std::string mapper = std::string("-1 (") + WAVE_MAPPER_NAME + ")";
  const std::string range = count == 0   ? "only " + mapper
                            : count == 1 ? mapper + " or 0"
                                         : mapper + " or 0 to " + std::to_string(count - 1);
  throw TCliError(ExitUnknownDevice, "no " + std::string(Kind) + " device " + std::to_string(Device) +
                                         ": use " + range + " (see tonvale-cli devices)");
}

// Name as ShownName shows it, compared with the names as the lists show them: a name that holds
// a line break is chosen by what devices shows (and by itself).
int32_t ByName(const TFWaveComponent& Component, const std::string& Name, const char* Kind) {
  if (Name == WAVE_MAPPER_NAME) return -1;
  std::vector<std::string> full(static_cast<size_t>(std::max(Component.DeviceCount(), 0)));
  for (size_t d = 0; d < full.size(); ++d) full[d] = ListedName(Component, static_cast<int32_t>(d));
  if (const int32_t device = ByFullName(Component, full, Name); device >= 0) return device;
  const std::vector<TCandidate> all = Candidates(Component, full);
  std::vector<TCandidate> exact, partial;
  for (const TCandidate& c : all) {
    if (c.Name == Name || (!c.Full.empty() && c.Full == Name)) exact.push_back(c);
    if (!Name.empty() && (Contains(c.Name, Name) || Contains(c.Full, Name))) partial.push_back(c);
  }
  const std::vector<TCandidate>& found = exact.empty() ? partial : exact;
  if (found.size() == 1) return found.front().Device;
  const std::string quoted = std::string(Kind) + " device \"" + Name + "\"";
  if (found.empty())
    throw TCliError(ExitUnknownDevice,
                    "no " + quoted + "; the " + Kind + " devices are:\n  -1  " + WAVE_MAPPER_NAME + Listed(all));
  throw TCliError(ExitUnknownDevice, quoted + " is ambiguous; it names:" + Listed(found));
}

}  // namespace

std::string ShownName(std::string Name) {
  for (size_t i = 0; i < Name.size(); ++i) {
    const auto c = static_cast<unsigned char>(Name[i]);
    if (c < 0x20 || c == 0x7F) {
      Name[i] = ' ';
    } else if (c == 0xC2 && i + 1 < Name.size() && static_cast<unsigned char>(Name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(Name[i + 1]) < 0xA0) {
      Name.replace(i, 2, " ");  // a C1 control, U+0080 to U+009F
    }
  }
  return Name;
}

int32_t ChooseDevice(const TFWaveComponent& Component, const std::string& Text, const char* Kind) {
  int32_t number = 0;
  const char* const end = Text.data() + Text.size();
  const auto [at, error] = std::from_chars(Text.data(), end, number);
  if (!Text.empty() && error == std::errc{} && at == end) {
    CheckNumber(Component, number, Kind);
    return number;
  }
  return ByName(Component, ShownName(Text), Kind);
}

}  // namespace tonvale::cli
