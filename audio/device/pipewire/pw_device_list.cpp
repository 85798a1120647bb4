// SPDX-License-Identifier: MIT
#include "pipewire/pw_device_list.h"

#include <algorithm>
#include <atomic>

#include "pipewire/pw_names.h"

namespace tonvale::pw {

namespace {

std::atomic<uint64_t> gBuilds{0};

std::string FullName(const TPwNode& Node) { return FullNodeName({Node.Description, Node.Nick, Node.Name}); }

struct TListMaker {
  TPwDeviceList List;
  std::vector<TNodeLabels> Labels;

  void Add(const TPwNode& n, bool Monitor) {
    TNodeLabels l{n.Description, n.Nick, n.Name};
    if (Monitor) l = {"Monitor of " + FullName(n), n.Nick.empty() ? "" : "Monitor of " + n.Nick, n.Name};
    TPwDevice d;
    d.Target = {n.Id, n.Serial, Monitor, FullNodeName(l)};
    d.Channels = n.Channels;
    List.push_back(d);
    Labels.push_back(l);
  }

  TPwDeviceList Finish() {
    std::vector<std::u16string> names = RecordNames(Labels, MAXPNAMELEN - 1);
    for (size_t i = 0; i < List.size(); ++i) List[i].RecordName = names[i];
    return std::move(List);
  }
};

}  // namespace

TPwDeviceList DeviceList(const std::vector<TPwNode>& Nodes, TWaveDirection Direction) {
  gBuilds.fetch_add(1, std::memory_order_relaxed);
  std::vector<TPwNode> sinks, sources;
  for (const TPwNode& n : Nodes) (n.Sink ? sinks : sources).push_back(n);
  auto bySerial = [](const TPwNode& a, const TPwNode& b) { return a.Serial < b.Serial; };
  std::sort(sinks.begin(), sinks.end(), bySerial);
  std::sort(sources.begin(), sources.end(), bySerial);
  TListMaker maker;
  if (Direction == TWaveDirection::Output) {
    for (const TPwNode& n : sinks) maker.Add(n, false);
  } else {
    for (const TPwNode& n : sources) maker.Add(n, false);
    for (const TPwNode& n : sinks) maker.Add(n, true);
  }
  return maker.Finish();
}

std::string MappedName(const std::vector<TPwNode>& Nodes, const std::string& NodeName, bool Output) {
  const TPwNode* monitored = nullptr;
  for (const TPwNode& n : Nodes) {
    if (NodeName.empty() || n.Name != NodeName) continue;
    if (n.Sink == Output) return FullName(n);
    if (n.Sink) monitored = &n;
  }
  return monitored == nullptr || Output ? "" : "Monitor of " + FullName(*monitored);
}

uint64_t DeviceListBuilds() { return gBuilds.load(std::memory_order_relaxed); }

std::shared_ptr<const TPwDeviceList> TPwDeviceLists::Get(const TPwConnection& Connection, TWaveDirection Direction) {
  const size_t d = Direction == TWaveDirection::Output ? 0 : 1;
  std::lock_guard lk(FLock);
  if (FLists[d] && FGeneration[d] == Connection.Generation()) return FLists[d];
  uint64_t generation = 0;
  std::vector<TPwNode> nodes = Connection.Nodes(&generation);
  FGeneration[d] = generation;
  FLists[d] = std::make_shared<const TPwDeviceList>(DeviceList(nodes, Direction));
  return FLists[d];
}

}  // namespace tonvale::pw
