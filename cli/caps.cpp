// SPDX-License-Identifier: MIT
// tonvale-cli caps: what the capability objects answer for one device, formats by name and in
// words, and the native ranges the driver knows.
#include <cstdio>
#include <functional>
#include <optional>

#include "cli.h"

namespace tonvale::cli {
namespace {

// What the driver knows the device takes beyond the standard formats.
void ShowNative(const TWaveNativeRanges& Ranges) {
  const std::string words = NativeRangesWords(Ranges);
  std::printf("  Native: %s\n", words.empty() ? "not reported by the driver" : words.c_str());
}

void Show(const char* Kind, const TWaveCapabilities& Caps, const TSupports* Supports) {
  // Every read queries the device afresh; read each once.
  const std::string name = ShownName(Caps.ProductName());
  std::printf("%s device: %s\n", Kind, name.c_str());
  std::printf("  Manufacturer: %u  Product: %u  Driver version: %u.%u\n", Caps.Manufacturer(), Caps.Product(),
              Caps.DriverMajorVersion(), Caps.DriverMinorVersion());
  std::printf("  Channels: %u\n", Caps.Channels());
  const TFormats formats = Caps.Formats();
  std::printf("  Formats:%s\n", formats.Empty() ? " none reported" : "");
  for (int f = 0; f < TFormats::Size; ++f)
    if (formats.Contains(static_cast<TFormat>(f)))
      std::printf("    %-20s %s\n", FormatName(static_cast<TFormat>(f)).c_str(),
                  FormatWords(static_cast<TFormat>(f)).c_str());
  ShowNative(Caps.NativeRanges());
  if (Supports == nullptr) return;
  std::printf("  Supports:%s\n", Supports->Empty() ? " nothing optional" : "");
  for (int s = 0; s < TSupports::Size; ++s)
    if (Supports->Contains(static_cast<TSupport>(s)))
      std::printf("    %s\n", SupportName(static_cast<TSupport>(s)).c_str());
}

// The device Text names in one family, or nullopt when it names none there.
std::optional<int32_t> Find(const TFWaveComponent& Component, const std::string& Text, const char* Kind) {
  try {
    return ChooseDevice(Component, Text, Kind);
  } catch (const TCliError&) {
    return std::nullopt;
  }
}

void ShowOrRaise(const char* Kind, const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EAudioError& e) {
    throw TCliError(ExitFailed, std::string("cannot read the ") + Kind + " device's capabilities: " + e.what());
  }
}

}  // namespace

int Caps(TDirection Direction, const std::string& Device) {
  TFRecorder recorder;
  TFPlayer player;
  // One direction: its own error. Both: what either family has, else the output family's error.
  std::optional<int32_t> input, output;
  if (Direction == TDirection::Input) input = ChooseDevice(recorder, Device, "input");
  if (Direction == TDirection::Output) output = ChooseDevice(player, Device, "output");
  if (Direction == TDirection::Both) {
    input = Find(recorder, Device, "input");
    output = Find(player, Device, "output");
    if (!input && !output) ChooseDevice(player, Device, "input or output");
  }
  if (input) {
    recorder.SetDevice(*input);
    ShowOrRaise("input", [&] { Show("Input", *recorder.Capabilities(), nullptr); });
  }
  if (output) {
    player.SetDevice(*output);
    ShowOrRaise("output", [&] {
      const TSupports supports = player.Capabilities()->Supports();
      Show("Output", *player.Capabilities(), &supports);
    });
  }
  FlushOutput();
  return ExitOk;
}

}  // namespace tonvale::cli
