// SPDX-License-Identifier: MIT
// tonvale-cli devices: the driver that answers, then the input and output lists, "Mapper" first
// (with the device it stands for now, where the driver says), with their numbers; as text or
// JSON, once or followed until a stop signal.
#include <cstdio>
#include <utility>

#include "cli.h"
#include "device_lists.h"
#include "tonvale/wave_driver.h"  // the driver's name
#include "transport.h"

namespace tonvale::cli {
namespace {

std::vector<std::string> Names(const TFWaveComponent& Component) {
  std::vector<std::string> names;
  for (int32_t d = 0, count = Component.DeviceCount(); d < count; ++d) {
    std::string name;
    try {
      name = ShownName(Component.FullDeviceName(d));
    } catch (const EAudioError& e) {
      name = std::string("(no name: ") + e.what() + ")";
    }
    names.push_back(name);
  }
  return names;
}

const char* const kDirections[2] = {"input", "output"};
const char* const kTitles[2] = {"Input devices", "Output devices"};

void Print(const std::string& Text) {
  std::fputs(Text.c_str(), stdout);
  FlushOutput();
}

// Prints a line for every change from Lists to the lists now, which become Lists.
void PrintChanges(TDeviceLists& Lists, bool Json) {
  TDeviceLists now = ReadDeviceLists();
  for (const TDeviceChange& c : DeviceChanges(Lists, now)) Print((Json ? ChangeJson(c) : ChangeText(c)) + "\n");
  Lists = std::move(now);
}

// The handler set for the scope, also when what it calls raises.
struct THandlerScope {
  explicit THandlerScope(TDevicesChangedEvent Handler) { SetDevicesChangedHandler(std::move(Handler)); }
  ~THandlerScope() { SetDevicesChangedHandler({}); }
};

std::string ListedAs(const TDeviceLists& Lists, bool Json) { return Json ? ListJson(Lists) + "\n" : ListText(Lists); }

// The lists, then the changes after each event, until a stop signal. The changes are followed
// before the lists are read, so that none between the two goes untold.
int Watch(bool Json) {
  InstallStopSignals();
  bool changed = false;
  const THandlerScope scope([&](uint32_t) { changed = true; });
  TDeviceLists lists = ReadDeviceLists();
  Print(ListedAs(lists, Json));
  ServeUntil([] { return false; }, [&] { if (std::exchange(changed, false)) PrintChanges(lists, Json); }, {});
  return ExitOk;
}

}  // namespace

TDeviceLists ReadDeviceLists() {
  TDeviceLists lists;
  lists.Driver = ActiveWaveDriver()->Name();
  TFRecorder recorder;
  TFPlayer player;
  lists.Names[0] = Names(recorder);
  lists.Names[1] = Names(player);
  lists.Mapped[0] = ShownName(waveInGetMappedDeviceName());
  lists.Mapped[1] = ShownName(waveOutGetMappedDeviceName());
  return lists;
}

std::string ListText(const TDeviceLists& Lists) {
  std::string text = "Driver: " + Lists.Driver + "\n";
  for (int d = 0; d < 2; ++d) {
    text += std::string(kTitles[d]) + ":\n   -1  " + WAVE_MAPPER_NAME;
    text += Lists.Mapped[d].empty() ? "\n" : "  (now: " + Lists.Mapped[d] + ")\n";
    char number[32];
    for (size_t i = 0; i < Lists.Names[d].size(); ++i) {
      std::snprintf(number, sizeof number, "  %3zu  ", i);
      text += number + Lists.Names[d][i] + "\n";
    }
  }
  return text;
}

std::string ListJson(const TDeviceLists& Lists) {
  std::string json = "{\"driver\":" + JsonString(Lists.Driver);
  for (int d = 0; d < 2; ++d) {
    json += ",\"" + std::string(kDirections[d]) + "\":[{\"device\":-1,\"name\":\"" + WAVE_MAPPER_NAME + "\",\"now\":";
    json += (Lists.Mapped[d].empty() ? "null" : JsonString(Lists.Mapped[d])) + "}";
    for (size_t i = 0; i < Lists.Names[d].size(); ++i)
      json += ",{\"device\":" + std::to_string(i) + ",\"name\":" + JsonString(Lists.Names[d][i]) + "}";
    json += "]";
  }
  return json + "}";
}

std::string ChangeText(const TDeviceChange& Change) {
  const std::string direction = kDirections[Change.Direction];
  if (Change.Kind == TDeviceChange::Default)
    return "default " + direction + ": " + (Change.Name.empty() ? "(not known)" : Change.Name);
  return std::string(Change.Kind == TDeviceChange::Added ? "+ " : "- ") + direction + " " +
         std::to_string(Change.Device) + " " + Change.Name;
}

std::string ChangeJson(const TDeviceChange& Change) {
  static const char* const kKinds[] = {"added", "removed", "default"};
  std::string json = "{\"change\":\"" + std::string(kKinds[Change.Kind]) + "\",\"direction\":\"" +
                     kDirections[Change.Direction] + "\"";
  if (Change.Kind != TDeviceChange::Default) json += ",\"device\":" + std::to_string(Change.Device);
  const bool unknown = Change.Kind == TDeviceChange::Default && Change.Name.empty();
  return json + ",\"name\":" + (unknown ? "null" : JsonString(Change.Name)) + "}";
}

int Devices(const TDevicesOptions& Options) {
  if (Options.Watch) return Watch(Options.Json);
  Print(ListedAs(ReadDeviceLists(), Options.Json));
  return ExitOk;
}

}  // namespace tonvale::cli
