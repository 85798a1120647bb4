// tonvale-cli caps: what the capability objects answer for one device, formats by name.
#include <cstdio>

#include "cli.h"

namespace tonvale::cli {
namespace {

void Show(const char* Kind, const TWaveCapabilities& Caps, const TSupports* Supports) {
  // Every read queries the device afresh; read each once.
  const std::string name = Caps.ProductName();
  std::printf("%s device: %s\n", Kind, name.c_str());
  std::printf("  Manufacturer: %u  Product: %u  Driver version: %u.%u\n", Caps.Manufacturer(), Caps.Product(),
              Caps.DriverMajorVersion(), Caps.DriverMinorVersion());
  std::printf("  Channels: %u\n", Caps.Channels());
  const TFormats formats = Caps.Formats();
  std::printf("  Formats:%s\n", formats.Empty() ? " none reported" : "");
  for (int f = 0; f < TFormats::Size; ++f)
    if (formats.Contains(static_cast<TFormat>(f))) std::printf("    %s\n", FormatName(static_cast<TFormat>(f)).c_str());
  if (Supports == nullptr) return;
  std::printf("  Supports:%s\n", Supports->Empty() ? " nothing optional" : "");
  for (int s = 0; s < TSupports::Size; ++s)
    if (Supports->Contains(static_cast<TSupport>(s)))
      std::printf("    %s\n", SupportName(static_cast<TSupport>(s)).c_str());
}

bool Exists(const TFWaveComponent& Component, int32_t Device) {
  return Device == -1 || (Device >= 0 && Device < Component.DeviceCount());
}

void ShowOrRaise(const char* Kind, const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EAudioError& e) {
    throw TCliError(ExitFailed, std::string("cannot read the ") + Kind + " device's capabilities: " + e.what());
  }
}

}  // namespace

int Caps(TDirection Direction, int32_t Device) {
  TFRecorder recorder;
  TFPlayer player;
  recorder.SetDevice(Device);
  player.SetDevice(Device);
  if (Direction == TDirection::Input) CheckDevice(recorder, Device, "input");
  if (Direction == TDirection::Output) CheckDevice(player, Device, "output");
  const bool input = Direction != TDirection::Output && Exists(recorder, Device);
  const bool output = Direction != TDirection::Input && Exists(player, Device);
  if (!input && !output) CheckDevice(player, Device, "input or output");
  if (input) ShowOrRaise("input", [&] { Show("Input", *recorder.Capabilities(), nullptr); });
  if (output)
    ShowOrRaise("output", [&] {
      const TSupports supports = player.Capabilities()->Supports();
      Show("Output", *player.Capabilities(), &supports);
    });
  return ExitOk;
}

}  // namespace tonvale::cli
