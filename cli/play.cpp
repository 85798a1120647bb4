// SPDX-License-Identifier: MIT
// tonvale-cli play: a WAV file through TFPlayer, in blocks of whole samples taken from the file
// as the player gives them back: constant memory whatever the length, and the first block plays
// without reading the rest. A regular file's blocks are its own pages, mapped; a pipe's, and those
// of a file its file system will not map, are read. An encoded file's blocks are decoded.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "mapped_pieces.h"
#include "cli.h"
#include "sound_file.h"
#include "tonvale/platform/console.h"
#include "transport.h"

namespace tonvale::cli {
namespace {

// The file's data in pieces of whole samples, read through TWaveReader; "-" is standard input.
class TPlaySource {
 public:
  explicit TPlaySource(const std::string& File) : FFile(File) {
    if (IsStdio(File) && (!StandardStreamGiven(0) || console::IsTerminal(console::Standard(0))))
      throw TCliError(ExitUsage, "standard input is closed or a terminal: give it a file or a pipe");
    const TStreamWait wait(IsStdio(File) ? "/dev/stdin" : File);
    if (wait.Stopped()) {
      FStopped = true;
      return;
    }
    if (!IsStdio(File) && IsEncodedFile(File)) {
      FSound.emplace(File);
      FFormat = FSound->Format();
      return;
    }
    Rejected([&] { FReader.emplace(wait.Name()); });
    const TWaveInfo& info = FReader->Info();
    FFormat = {info.SamplesPerSecond, info.BitsPerSample, info.Channels, info.SampleType == stFloat};
    FRegular = console::IsRegularFile(FReader->Handle());
  }
  const TPcmFormat& Format() const { return FFormat; }
  // A regular file (also on standard input), which gives a large block at once and can be
  // mapped; a pipe gives one only as fast as its writer writes.
  bool Regular() const { return FRegular; }
  intptr_t Handle() const { return FReader->Handle(); }
  std::string Name() const { return IsStdio(FFile) ? "standard input" : FFile; }
  // Bytes of data in all; 0 when the header leaves it open.
  uint64_t Size() const {
    if (FSound) return FSound->Samples() > 0 ? static_cast<uint64_t>(FSound->Samples()) * FFormat.Align() : 0;
    return FReader->Info().SizeKnown ? FReader->Info().DataSize : 0;
  }
  // A stop signal ended the wait for the file's writer, or for its data.
  bool Stopped() const { return FStopped; }
  // Up to Count bytes (at least a sample's) of whole samples into Buffer; 0 at the end (a partial
  // last sample is dropped, as a device would). The bytes of a sample that a growing file does not
  // hold in full yet are kept for the next call, so the samples after it stay whole. A pipe is
  // waited on where a stop signal ends the wait (Stopped() then holds).
  size_t Read(uint8_t* Buffer, size_t Count) {
    if (FSound) return FSound->Read(Buffer, Count);
    size_t n = FPartial.size();
    std::copy(FPartial.begin(), FPartial.end(), Buffer);
    Rejected([&] { n += FRegular ? FReader->Read(Buffer + n, Count - n) : ReadStream(Buffer + n, Count - n); });
    return Whole(Buffer, n);
  }
  // As Read, but of a regular file, without reading: where the bytes lie in the file and how many.
  std::pair<int64_t, size_t> Skip(size_t Count) {
    const int64_t at = FReader->Info().DataOffset + static_cast<int64_t>(FReader->Position() - FPartialSkipped);
    size_t n = 0;
    Rejected([&] { n = FReader->Skip(Count - FPartialSkipped); });
    n += FPartialSkipped;
    const size_t whole = n / FFormat.Align() * FFormat.Align();
    FPartialSkipped = n - whole;
    return {at, whole};
  }
  // The reader's words for a file cut short under a mapped piece ending at End.
  std::string CutShort(int64_t End) const {
    const int64_t length = std::max<int64_t>(0, console::FileLength(FReader->Handle()));
    const TWaveInfo& info = FReader->Info();
    const std::string name = Name();
    const int64_t there = std::max<int64_t>(0, std::min(length, End) - info.DataOffset);
    return name + ": the data ends after " + std::to_string(there) +
           (info.SizeKnown ? " of its " + std::to_string(info.DataSize) : std::string()) + " bytes (cut short)";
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
  // Up to Count bytes of a pipe's data, as fast as its writer gives them: only what it holds is
  // read, so a writer that stalls keeps no read waiting where a stop signal cannot end it.
  size_t ReadStream(uint8_t* Buffer, size_t Count) {
    size_t done = 0;
    const TWaveInfo& info = FReader->Info();
    while (done < Count && !(info.SizeKnown && FReader->Position() >= info.DataSize)) {  // to the end of the data
      int64_t queued = console::Queued(FReader->Handle());
      if (queued < 0)  // no pipe: read as it comes
        return done + FReader->Read(Buffer + done, Count - done);
      if (queued == 0) {
        if (!WaitReady(FReader->Handle(), false)) {
          FStopped = true;
          break;
        }
        if ((queued = console::Queued(FReader->Handle())) <= 0)  // the writer went: the end
          return done + FReader->Read(Buffer + done, Count - done);
      }
      const size_t want = std::min(Count - done, static_cast<size_t>(queued));
      const size_t got = FReader->Read(Buffer + done, want);
      done += got;
      if (got < want) break;  // the end of the data
    }
    return done;
  }
  // Keeps the bytes of a partial last sample of the N in Buffer for the next Read; the whole ones.
  size_t Whole(const uint8_t* Buffer, size_t N) {
    const size_t whole = N / FFormat.Align() * FFormat.Align();
    FPartial.assign(Buffer + whole, Buffer + N);
    return whole;
  }
  std::string FFile;
  std::optional<TWaveReader> FReader;
  std::optional<TSoundIn> FSound;  // an encoded file, in place of FReader
  TPcmFormat FFormat;
  bool FRegular = false;
  bool FStopped = false;
  // The bytes of a partial sample that Read read and did not lend yet; how many Skip went past.
  std::vector<uint8_t> FPartial;
  size_t FPartialSkipped = 0;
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
  // From here on a stop signal ends the command cleanly, whenever it comes: also while the file's
  // writer is awaited.
  InstallStopSignals();
  TPlaySource source(Options.File);
  if (source.Stopped()) {
    std::fprintf(stderr, "Played %s: %s (stopped)\n", source.Name().c_str(), TimeText(0).c_str());
    return ExitOk;
  }
  const TPcmFormat& format = source.Format();

  // Declared before the player, which gives back what it holds when it goes.
  std::optional<TMappedPieces> pieces;
  if (source.Regular() && TMappedPieces::CanMap(source.Handle())) pieces.emplace(source.Handle());
  TFPlayer player;
  TTransport transport(player, "output", Options.Device, format);
  if (!Options.Volume.empty()) {
    player.SetVolumeLeft(static_cast<int32_t>(Options.Volume.front()));
    player.SetVolumeRight(static_cast<int32_t>(Options.Volume.back()));
  }

  // Blocks lent in turn, each filled from the file just before it is lent. From a regular file
  // they are large, so that fewer cross the threads, but the first two (what the player asks for
  // before it starts) hold no more than small ones: the device starts as soon as with small blocks.
  TBlockPool blocks(Options.Latency > 0 ? LatencyBlockSize(format, Options.Latency)
                    : source.Regular()  ? format.FileBlockSize()
                                        : format.BlockSize());
  TBlocksHeld held;
  bool end = false;
  int rejected = 0;  // the file turned out bad while playing (cut short, say)
  uint64_t played = 0;
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (end || transport.Failed()) return;
    const uint32_t small = Options.Latency > 0 ? blocks.Size() : format.BlockSize();
    const uint32_t want = held.End() < 2 * uint64_t{small} ? std::min(blocks.Size(), small) : blocks.Size();
    if (pieces) {
      const uint8_t* piece = nullptr;
      size_t filled = 0;
      transport.Keep([&] {
        try {
          const auto [at, n] = source.Skip(want);
          filled = n;
          if (n > 0 && (piece = pieces->Map(at, n)) == nullptr)
            throw TCliError(ExitFailed, source.Name() + ": cannot map the file: " + std::strerror(errno));
        } catch (const TCliError& e) {
          rejected = e.Code;
          throw;
        }
      });
      if (piece == nullptr) {
        end = true;
        return;
      }
      Buffer = const_cast<uint8_t*>(piece);
      Size = static_cast<uint32_t>(filled);
      held.Lent(piece, Size);
      return;
    }
    uint8_t* const block = blocks.Take();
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
    held.Released(Buffer);
    played += Size;
    if (!pieces || !pieces->Holds(Buffer)) {
      blocks.Give(Buffer);
      return;
    }
    const int64_t pieceEnd = pieces->End(Buffer);
    if (!pieces->Unmap(Buffer) && !transport.Failed()) {
      rejected = ExitRejectedFile;
      transport.Keep([&] { throw TCliError(ExitRejectedFile, source.CutShort(pieceEnd)); });
    }
  });

  // What the final line says was played when the device goes is what it last said it played.
  transport.FollowPosition();
  transport.Open();
  const uint64_t frames = source.Size() / format.Align();
  const std::string total = frames > 0 ? TimeText(static_cast<double>(frames) / format.Rate) : "";
  const uint32_t tenth = std::max(1u, format.Rate / 10) * format.Align();
  transport.Run([&] { player.Play(); }, [&] { return end && blocks.Out() == 0 && (!pieces || pieces->Out() == 0); },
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
  if (Options.Latency > 0) line += LatencyNote(transport);
  transport.Finish(line);
  if (transport.Failed())
    throw TCliError(rejected != 0 ? rejected : ExitFailed, "playback failed: " + transport.Failure());
  return ExitOk;
}

}  // namespace tonvale::cli
