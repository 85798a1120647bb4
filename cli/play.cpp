// tonvale-cli play: a WAV file through TFPlayer, lent straight out of the loaded array.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli.h"
#include "tonvale/wave_driver.h"

namespace tonvale::cli {

int Play(const TPlayOptions& Options) {
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  LoadWaveFile(Options.File, rate, bits, channels, data);

  // From here on a stop signal ends the command cleanly, whenever it comes.
  InstallStopSignals();
  TFPlayer player;
  CheckDevice(player, Options.Device, "output");
  player.SetDevice(Options.Device);
  player.DataFormat()->SetSamplesPerSecond(rate);
  player.DataFormat()->SetBitsPerSample(bits);
  player.DataFormat()->SetChannels(channels);
  if (!Options.Volume.empty()) {
    player.SetVolumeLeft(static_cast<int32_t>(Options.Volume.front()));
    player.SetVolumeRight(static_cast<int32_t>(Options.Volume.back()));
  }
  const uint32_t align = std::max<uint32_t>(1, uint32_t{channels} * (bits / 8));
  const uint32_t block = std::max(align, 65536 / align * align);

  TProgress progress;
  size_t lent = 0, played = 0;
  double level = -INFINITY;
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (lent >= data.size()) return;
    Size = static_cast<uint32_t>(std::min<size_t>(block, data.size() - lent));
    Buffer = data.data() + lent;
    lent += Size;
  });
  player.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t Size) {
    played += Size;
    if (progress.Shown()) level = PeakDb(static_cast<const uint8_t*>(Buffer), Size, bits);
  });

  OpenDevice(player, "output");
  const double total = static_cast<double>(data.size() / align) / rate;
  uint64_t position = 0;  // the device's 32-bit sample position, carried on past its wrap
  bool stopped = false;
  std::string failure;
  TWaveXrunStats xruns;
  try {
    player.Play();
    stopped = ServeUntil([&] { return played >= data.size(); }, [&] {
      position += static_cast<uint32_t>(player.PositionInSamples() - static_cast<uint32_t>(position));
      progress.Show("Playing " + TimeText(static_cast<double>(position) / rate) + " / " + TimeText(total) + "  " +
                    std::to_string(position) + " samples  [" + LevelBar(level, 20) + "]");
    });
    waveOutGetXrunStats(player.Handle(), &xruns);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  try {
    player.Close();
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  const double seconds = static_cast<double>(std::min(played, data.size()) / align) / rate;
  std::string line = "Played " + Options.File + ": " + TimeText(seconds) + " of " + TimeText(total);
  if (stopped) line += " (stopped)";
  if (xruns.Count > 0)
    line += ", " + std::to_string(xruns.Count) + " underruns (" + std::to_string(xruns.Frames) + " samples of silence)";
  progress.Finish(line);
  if (!failure.empty()) throw TCliError(ExitFailed, "playback failed: " + failure);
  return ExitOk;
}

}  // namespace tonvale::cli
