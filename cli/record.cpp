// tonvale-cli record: TFRecorder into a WAV file written as the buffers come back, so the file
// is valid after every buffer and its length is bounded by the disk, not by memory.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli.h"
#include "tonvale/wave_driver.h"

namespace tonvale::cli {

int Record(const TRecordOptions& Options) {
  const uint32_t align = uint32_t{Options.Channels} * (Options.Bits / 8);
  const uint64_t maxFrames = MaxWaveDataSize / align;
  uint64_t frames = maxFrames;
  if (Options.Seconds > 0) {
    const double wanted = std::round(Options.Seconds * Options.Rate);
    if (!(wanted <= static_cast<double>(maxFrames)))  // NaN too
      throw TCliError(ExitUsage, "--seconds: at most " + std::to_string(maxFrames / Options.Rate) +
                                     " seconds fit in a WAV file at " +
                                     FormatText(Options.Rate, Options.Bits, Options.Channels));
    frames = std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
  }
  const uint64_t limit = frames * align;

  // From here on a stop signal ends the command cleanly, whenever it comes.
  InstallStopSignals();
  TFRecorder recorder;
  CheckDevice(recorder, Options.Device, "input");
  recorder.SetDevice(Options.Device);
  recorder.DataFormat()->SetSamplesPerSecond(Options.Rate);
  recorder.DataFormat()->SetBitsPerSample(Options.Bits);
  recorder.DataFormat()->SetChannels(Options.Channels);
  // The device first: a refused format must not replace an existing file.
  OpenDevice(recorder, "input");
  std::optional<TWaveWriter> writer;
  try {
    writer.emplace(Options.File, Options.Rate, Options.Bits, Options.Channels);
  } catch (const std::exception& e) {
    throw TCliError(ExitFailed, e.what());
  }

  TProgress progress;
  // Blocks of whole samples, lent in turn; a returned block is written at once and lent again.
  const uint32_t block = std::max(align, 65536 / align * align);
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<uint8_t*> spare;
  uint64_t lent = 0, written = 0;
  double level = -INFINITY;
  std::string failure;
  TWaveXrunStats xruns;
  recorder.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (lent >= limit || !failure.empty()) return;
    if (spare.empty()) spare.push_back(blocks.emplace_back(new uint8_t[block]).get());
    Buffer = spare.back();
    spare.pop_back();
    Size = static_cast<uint32_t>(std::min<uint64_t>(block, limit - lent));
    lent += Size;
  });
  recorder.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t Size) {
    spare.push_back(static_cast<uint8_t*>(Buffer));
    if (!failure.empty() || Size == 0) return;
    // An exception here would end the component's worker unseen: keep it for the loop.
    try {
      writer->Append(Buffer, Size);
      written += Size;
      if (progress.Shown()) level = PeakDb(static_cast<const uint8_t*>(Buffer), Size, Options.Bits);
      waveInGetXrunStats(recorder.Handle(), &xruns);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });

  uint64_t position = 0;  // the device's 32-bit sample position, carried on past its wrap
  bool stopped = false;
  try {
    recorder.Start();
    stopped = ServeUntil([&] { return written >= limit || !failure.empty(); }, [&] {
      position += static_cast<uint32_t>(recorder.PositionInSamples() - static_cast<uint32_t>(position));
      progress.Show("Recording " + TimeText(static_cast<double>(position) / Options.Rate) + "  " +
                    std::to_string(position) + " samples  [" + LevelBar(level, 20) + "]");
    });
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  // Hands back the block being filled with what it holds, which is written like the others.
  try {
    recorder.Close();
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }

  // Has the recording put on the disk; every piece was in the file already.
  try {
    writer->Close();
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }

  const uint64_t samples = written / align;
  std::string line = "Recorded " + Options.File + ": " + TimeText(static_cast<double>(samples) / Options.Rate) +
                     ", " + std::to_string(samples) + " samples, " +
                     FormatText(Options.Rate, Options.Bits, Options.Channels);
  if (stopped) line += " (stopped)";
  line += xruns.Count == 0 ? ", no overruns"
                           : ", " + std::to_string(xruns.Count) + " overruns (" + std::to_string(xruns.Frames) +
                                 " samples lost)";
  progress.Finish(line);
  if (!failure.empty())
    throw TCliError(ExitFailed, "recording ended early: " + failure + "; " + Options.File + " holds the first " +
                                    std::to_string(samples) + " samples");
  if (Options.Seconds == 0 && written >= limit)
    throw TCliError(ExitFailed, "recording ended: " + Options.File + " holds as much as a WAV file can");
  return ExitOk;
}

}  // namespace tonvale::cli
