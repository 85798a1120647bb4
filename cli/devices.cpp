// SPDX-License-Identifier: MIT
// tonvale-cli devices: the driver that answers, then the input and output lists, "Mapper" first,
// with their numbers.
#include <cstdio>

#include "cli.h"
#include "tonvale/wave_driver.h"  // the driver's name

namespace tonvale::cli {
namespace {

void List(const char* Title, const TFWaveComponent& Component) {
  std::printf("%s:\n  %3d  %s\n", Title, WAVE_MAPPER, WAVE_MAPPER_NAME);
  for (int32_t d = 0, count = Component.DeviceCount(); d < count; ++d) {
    std::string name;
    try {
      name = ShownName(Component.FullDeviceName(d));
    } catch (const EAudioError& e) {
      name = std::string("(no name: ") + e.what() + ")";
    }
    std::printf("  %3d  %s\n", d, name.c_str());
  }
}

}  // namespace

int Devices() {
  std::printf("Driver: %s\n", ActiveWaveDriver()->Name().c_str());
  TFRecorder recorder;
  TFPlayer player;
  List("Input devices", recorder);
  List("Output devices", player);
  FlushOutput();
  return ExitOk;
}

}  // namespace tonvale::cli
