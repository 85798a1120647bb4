// SPDX-License-Identifier: MIT
// tonvale-cli play: a WAV file through TFPlayer, in blocks of whole samples read from the file
// as the player gives them back: constant memory whatever the length, and the first block plays
// without reading the rest.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
    struct stat st {};
    FRegular = (IsStdio(File) ? fstat(STDIN_FILENO, &st) : stat(File.c_str(), &st)) == 0 && S_ISREG(st.st_mode);
  }
  const TPcmFormat& Format() const { return FFormat; }
  // A regular file (also on standard input), which gives a large block at once; a pipe gives
  // one only as fast as its writer writes.
  bool Regular() const { return FRegular; }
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
  bool FRegular = false;
};

// The blocks the player holds, where they lie in the data: the meter shows the samples playing
// now, however long a block plays.
class TBlocksHeld {
 public:
  void Lent(const uint8_t* Block, uint32_t Size) {
    FHeld.push_back({Block, FEnd, Size});
    FEnd += Size;
  }
  void Released(const void* Block) {
    std::erase_if(FHeld, [&](const THeld& h) { return h.Data == Block; });
  }
  // Bytes of data lent so far.
  uint64_t End() const { return FEnd; }
  // Up to Count bytes of the data from Offset on, within the block that holds Offset; Size 0 when
  // no block held does.
  std::pair<const uint8_t*, uint32_t> At(uint64_t Offset, uint32_t Count) const {
    for (const THeld& h : FHeld)
      if (Offset >= h.Start && Offset < h.Start + h.Size)
        return {h.Data + (Offset - h.Start),
                static_cast<uint32_t>(std::min<uint64_t>(Count, h.Start + h.Size - Offset))};
    return {nullptr, 0};
  }

 private:
  struct THeld {
    const uint8_t* Data;
    uint64_t Start;
    uint32_t Size;
  };
  std::vector<THeld> FHeld;
  uint64_t FEnd = 0;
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

  // Blocks lent in turn, each filled from the file just before it is lent. From a regular file
  // they are large, so that fewer cross the threads, but the first two (what the player asks for
  // before it starts) hold no more than small ones: the device starts as soon as with small blocks.
  TBlockPool blocks(source.Regular() ? format.FileBlockSize() : format.BlockSize());
  TBlocksHeld held;
  bool end = false;
  int rejected = 0;  // the file turned out bad while playing (cut short, say)
  uint64_t played = 0;
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (end || transport.Failed()) return;
    uint8_t* const block = blocks.Take();
    const uint32_t small = format.BlockSize();
    const uint32_t want = held.End() < 2 * uint64_t{small} ? std::min(blocks.Size(), small) : blocks.Size();
    size_t filled = 0;
    transport.Keep([&] {
      try {
        filled = source.Read(block, want);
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
    held.Lent(block, Size);
  });
  player.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t Size) {
    blocks.Give(Buffer);
    held.Released(Buffer);
    played += Size;
  });

  transport.Open();
  const uint64_t frames = source.Size() / format.Align();
  const std::string total = frames > 0 ? TimeText(static_cast<double>(frames) / format.Rate) : "";
  const uint32_t tenth = std::max(1u, format.Rate / 10) * format.Align();
  transport.Run([&] { player.Play(); }, [&] { return end && blocks.Out() == 0; },
                [&](double Seconds) {
                  // The level of the tenth of a second playing now.
                  const auto [now, size] = held.At(transport.Position() * format.Align(), tenth);
                  if (size > 0) transport.Meter(now, size);
                  return "Playing " + TimeText(Seconds) + (total.empty() ? "" : " / " + total);
                });

  // Stopped (or failed), the player gives back every block it holds, played or not: what was
  // heard is what the device last said it played.
  uint64_t samples = played / format.Align();
  if (transport.Stopped() || transport.Failed()) samples = std::min(samples, transport.Position());
  const double seconds = static_cast<double>(samples) / format.Rate;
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
