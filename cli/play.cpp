// tonvale-cli play: a WAV file through TFPlayer, in blocks of whole samples refilled from the
// file as the player gives them back.
#include <algorithm>
#include <cstring>

#include "transport.h"

namespace tonvale::cli {
namespace {

// The file's samples, read in pieces.
class TPlaySource {
 public:
  explicit TPlaySource(const std::string& File) { LoadWaveFile(File, FFormat.Rate, FFormat.Bits, FFormat.Channels, FData); }
  const TPcmFormat& Format() const { return FFormat; }
  // Bytes of data in all; 0 when not known.
  uint64_t Size() const { return FData.size(); }
  // Up to Count bytes of whole samples into Buffer; 0 at the end.
  size_t Read(uint8_t* Buffer, size_t Count) {
    const size_t n = std::min(Count, FData.size() - FAt) / FFormat.Align() * FFormat.Align();
    std::memcpy(Buffer, FData.data() + FAt, n);
    FAt += n;
    return n;
  }

 private:
  TPcmFormat FFormat;
  std::vector<uint8_t> FData;
  size_t FAt = 0;
};

}  // namespace

int Play(const TPlayOptions& Options) {
  TPlaySource source(Options.File);
  const TPcmFormat& format = source.Format();

  // From here on a stop signal ends the command cleanly, whenever it comes.
  InstallStopSignals();
  TFPlayer player;
  TTransport transport(player, "output", Options.Device, format);
  if (!Options.Volume.empty()) {
    player.SetVolumeLeft(static_cast<int32_t>(Options.Volume.front()));
    player.SetVolumeRight(static_cast<int32_t>(Options.Volume.back()));
  }

  // Blocks lent in turn, each filled from the file just before it is lent.
  TBlockPool blocks(format.BlockSize());
  bool end = false;
  uint64_t played = 0;
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (end || transport.Failed()) return;
    uint8_t* const block = blocks.Take();
    size_t filled = 0;
    transport.Keep([&] { filled = source.Read(block, blocks.Size()); });
    if (filled == 0) {
      end = true;
      blocks.Give(block);
      return;
    }
    Buffer = block;
    Size = static_cast<uint32_t>(filled);
  });
  player.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t Size) {
    blocks.Give(Buffer);
    played += Size;
    transport.Meter(Buffer, Size);
  });

  transport.Open();
  const uint64_t frames = source.Size() / format.Align();
  const std::string total = frames > 0 ? " / " + TimeText(static_cast<double>(frames) / format.Rate) : "";
  transport.Run([&] { player.Play(); }, [&] { return end && blocks.Out() == 0; },
                [&](double Seconds) { return "Playing " + TimeText(Seconds) + total; });

  const double seconds = static_cast<double>(played / format.Align()) / format.Rate;
  std::string line = "Played " + (IsStdio(Options.File) ? std::string("standard input") : Options.File) + ": " +
                     TimeText(seconds) + (frames > 0 ? " of " + TimeText(static_cast<double>(frames) / format.Rate) : "");
  if (transport.Stopped()) line += " (stopped)";
  const TWaveXrunStats& xruns = transport.Xruns();
  if (xruns.Count > 0)
    line += ", " + std::to_string(xruns.Count) + " underruns (" + std::to_string(xruns.Frames) + " samples of silence)";
  transport.Finish(line);
  if (transport.Failed()) throw TCliError(ExitFailed, "playback failed: " + transport.Failure());
  return ExitOk;
}

}  // namespace tonvale::cli
