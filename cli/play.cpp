// SPDX-License-Identifier: MIT
// tonvale-cli play: a WAV file through TFPlayer, in blocks of whole samples read from the file
// as the player gives them back: constant memory whatever the length, and the first block plays
// without reading the rest.
#include <unistd.h>

#include <functional>
#include <optional>

#include "transport.h"

namespace tonvale::cli {
namespace {

// The file's data in pieces of whole samples, read through TWaveReader; "-" is standard input.
class TPlaySource {
 public:
  explicit TPlaySource(const std::string& File) : FFile(File) {
    if (IsStdio(File) && (!StandardStreamGiven(STDIN_FILENO) || isatty(STDIN_FILENO) == 1))
      throw TCliError(ExitUsage, "standard input is closed or a terminal: give it a file or a pipe");
    Rejected([&] { FReader.emplace(IsStdio(File) ? "/dev/stdin" : File); });
    const TWaveInfo& info = FReader->Info();
    FFormat = {info.SamplesPerSecond, info.BitsPerSample, info.Channels};
  }
  const TPcmFormat& Format() const { return FFormat; }
  // Bytes of data in all; 0 when the header leaves it open.
  uint64_t Size() const { return FReader->Info().SizeKnown ? FReader->Info().DataSize : 0; }
  // Up to Count bytes of whole samples into Buffer; 0 at the end (a partial last sample is
  // dropped, as a device would).
  size_t Read(uint8_t* Buffer, size_t Count) {
    size_t n = 0;
    Rejected([&] { n = FReader->Read(Buffer, Count); });
    return n / FFormat.Align() * FFormat.Align();
  }

 private:
  // Runs Step with a file that is missing or no PCM WAV file raised as ExitRejectedFile.
  void Rejected(const std::function<void()>& Step) {
    try {
      Step();
    } catch (const EFOpenError& e) {
      throw TCliError(ExitRejectedFile, e.what());
    } catch (const EWaveFileError& e) {
      throw TCliError(ExitRejectedFile, (IsStdio(FFile) ? "standard input" : FFile) + ": " + e.what());
    }
  }
  std::string FFile;
  std::optional<TWaveReader> FReader;
  TPcmFormat FFormat;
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
  int rejected = 0;  // the file turned out bad while playing (cut short, say)
  uint64_t played = 0;
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (end || transport.Failed()) return;
    uint8_t* const block = blocks.Take();
    size_t filled = 0;
    transport.Keep([&] {
      try {
        filled = source.Read(block, blocks.Size());
      } catch (const TCliError& e) {
        rejected = e.Code;
        throw;
      }
    });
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
  const std::string total = frames > 0 ? TimeText(static_cast<double>(frames) / format.Rate) : "";
  transport.Run([&] { player.Play(); }, [&] { return end && blocks.Out() == 0; },
                [&](double Seconds) { return "Playing " + TimeText(Seconds) + (total.empty() ? "" : " / " + total); });

  const double seconds = static_cast<double>(played / format.Align()) / format.Rate;
  std::string line = "Played " + (IsStdio(Options.File) ? std::string("standard input") : Options.File) + ": " +
                     TimeText(seconds) + (total.empty() ? "" : " of " + total);
  if (transport.Stopped()) line += " (stopped)";
  const TWaveXrunStats& xruns = transport.Xruns();
  if (xruns.Count > 0)
    line += ", " + std::to_string(xruns.Count) + " underruns (" + std::to_string(xruns.Frames) + " samples of silence)";
  transport.Finish(line);
  if (transport.Failed())
    throw TCliError(rejected != 0 ? rejected : ExitFailed, "playback failed: " + transport.Failure());
  return ExitOk;
}

}  // namespace tonvale::cli
