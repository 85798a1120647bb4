// SPDX-License-Identifier: MIT
#pragma once
// The PipeWire driver's device lists, made from the connection's nodes (the rule is in
// pw_driver.h): output is every sink, input every source and then the monitor of every sink,
// each group by serial number. The lists are built once per change of the node set and shared
// by every call until the next change.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipewire/pw_connection.h"
#include "pipewire/pw_driver.h"
#include "pipewire/pw_stream.h"
#include "tonvale/wave_driver.h"

namespace tonvale::pw {

// One entry of a device list.
struct TPwDevice {
  TPwTarget Target;
  std::u16string RecordName;
  uint16_t Channels = 0;
};

using TPwDeviceList = std::vector<TPwDevice>;

// The list of Direction over Nodes.
TPwDeviceList DeviceList(const std::vector<TPwNode>& Nodes, TWaveDirection Direction);

// The full name of the device of Direction (Output) that the default node NodeName stands for:
// an input may be a sink's monitor. "" when no node has that name.
std::string MappedName(const std::vector<TPwNode>& Nodes, const std::string& NodeName, bool Output);

// The lists last asked for, built again only when the node set changed (or the connection is
// another: generations are unique in the process). Any thread.
class TPwDeviceLists {
 public:
  std::shared_ptr<const TPwDeviceList> Get(const TPwConnection& Connection, TWaveDirection Direction);

 private:
  std::mutex FLock;
  uint64_t FGeneration[2] = {};          // FLock
  std::shared_ptr<const TPwDeviceList> FLists[2];  // FLock
};

}  // namespace tonvale::pw
