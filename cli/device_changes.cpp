// SPDX-License-Identifier: MIT
// The changes between two device lists, and JSON strings.
#include <cstdio>
#include <map>

#include "device_lists.h"

namespace tonvale::cli {
namespace {

// The devices of From that To does not hold, name for name (of two alike, one may remain).
std::vector<TDeviceChange> Missing(const std::vector<std::string>& From, const std::vector<std::string>& To,
                                   TDeviceChange::TKind Kind, int Direction) {
  std::map<std::string, int> left;
  for (const std::string& n : To) ++left[n];
  std::vector<TDeviceChange> changes;
  for (size_t i = 0; i < From.size(); ++i)
    if (left[From[i]]-- <= 0) changes.push_back({Kind, Direction, static_cast<int32_t>(i), From[i]});
  return changes;
}

void Append(std::vector<TDeviceChange>& To, const std::vector<TDeviceChange>& More) {
  To.insert(To.end(), More.begin(), More.end());
}

}  // namespace

std::vector<TDeviceChange> DeviceChanges(const TDeviceLists& Before, const TDeviceLists& After) {
  std::vector<TDeviceChange> changes;
  for (int d = 0; d < 2; ++d) Append(changes, Missing(Before.Names[d], After.Names[d], TDeviceChange::Removed, d));
  for (int d = 0; d < 2; ++d) Append(changes, Missing(After.Names[d], Before.Names[d], TDeviceChange::Added, d));
  for (int d = 0; d < 2; ++d)
    if (Before.Mapped[d] != After.Mapped[d]) changes.push_back({TDeviceChange::Default, d, -1, After.Mapped[d]});
  return changes;
}

std::string JsonString(const std::string& Text) {
  std::string json = "\"";
  for (const char c : Text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace tonvale::cli
