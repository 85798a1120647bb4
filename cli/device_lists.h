// SPDX-License-Identifier: MIT
#pragma once
// What `devices` prints and follows: the input and output lists as they show the devices, with
// the device each mapper stands for, the changes between two of them, and both as text or JSON.
#include <cstdint>
#include <string>
#include <vector>

namespace tonvale::cli {

struct TDeviceLists {
  std::string Driver;
  std::vector<std::string> Names[2];  // [0] input, [1] output: by device number
  std::string Mapped[2];              // the mapper's device now ("" when the driver does not say)
};

// The active driver's lists now.
TDeviceLists ReadDeviceLists();

// One change between two lists: a device added, one removed, or the mapper's device.
struct TDeviceChange {
  enum TKind { Added, Removed, Default } Kind;
  int Direction;       // 0 input, 1 output
  int32_t Device = 0;  // its number in the list it is in (the old list for Removed)
  std::string Name;
};

// What changed from Before to After: devices removed, then added (each direction input first),
// then the mappers. A device is told by its name: one that only moved to another number is no
// change.
std::vector<TDeviceChange> DeviceChanges(const TDeviceLists& Before, const TDeviceLists& After);

std::string ListText(const TDeviceLists& Lists);
std::string ListJson(const TDeviceLists& Lists);  // one line
// "+ output 5 USB Headset", "- input 3 Line In", "default output: USB Headset"
std::string ChangeText(const TDeviceChange& Change);
std::string ChangeJson(const TDeviceChange& Change);  // one line

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& Text);

}  // namespace tonvale::cli
