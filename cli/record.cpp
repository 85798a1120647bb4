// SPDX-License-Identifier: MIT
// tonvale-cli record: TFRecorder into files of the type the name gives, written as the buffers
// come back, so each file is valid after every buffer (an encoded one after every frame or page)
// and a recording is bounded by the disk, not by memory; or into a stream on standard output.
#include <algorithm>
#include <optional>

#include "record_output.h"
#include "tonvale/platform/console.h"
#include "transport.h"

namespace tonvale::cli {
namespace {

// Standard output, while it is a pipe or a socket, made not to block for the life of the scope:
// a write to a full one waits where a stop signal ends the wait (WaitReady), so a reader that
// stopped reading cannot keep a stopped recording from ending.
class TNonBlockingOutput {
 public:
  TNonBlockingOutput() : FFlags(console::MakeNonBlocking(console::Standard(1))) {}
  // Others may share the pipe: it is left as it was given.
  ~TNonBlockingOutput() { console::RestoreBlocking(console::Standard(1), FFlags); }
  TNonBlockingOutput(const TNonBlockingOutput&) = delete;
  TNonBlockingOutput& operator=(const TNonBlockingOutput&) = delete;

 private:
  int FFlags = -1;
};

std::string Joined(const std::vector<std::string>& Files) {
  std::string text;
  for (const std::string& f : Files) text += (text.empty() ? "" : ", ") + (IsStdio(f) ? "standard output" : f);
  return text;
}

}  // namespace

int Record(const TRecordOptions& Options) {
  const TPcmFormat format{Options.Rate, Options.Bits, Options.Channels, Options.Float};
  const TEncoding encoding{Options.Compression, Options.Quality};
  const TSoundType& type = ChooseType(Options.File, Options.Type, encoding);
  CheckEncodable(type, format, encoding);
  const uint64_t total = TotalLimit(Options.Seconds, format);
  const uint64_t perFile = FileLimit(Options.MaxFileTime, Options.FileLimit, format, type);
  const uint32_t blockSize = Options.Latency > 0 ? LatencyBlockSize(format, Options.Latency) : format.RecordBlockSize();
  if (IsStdio(Options.File) && Options.MaxFileTime > 0)
    throw TCliError(ExitUsage, "--max-file-time: only for files, not for standard output");
  if (IsStdio(Options.File) && !StandardStreamGiven(1))
    throw TCliError(ExitUsage, "standard output is closed: give it a file or a pipe");
  if (IsStdio(Options.File) && console::IsTerminal(console::Standard(1)))
    throw TCliError(ExitUsage, "standard output is a terminal: send it to a file or a pipe");

  // From here on a stop signal ends the command cleanly, whenever it comes.
  InstallStopSignals();
  TFRecorder recorder;
  TTransport transport(recorder, "input", Options.Device, format);
  transport.Open();  // before the file: a refused format must not replace an existing file
  std::optional<TNonBlockingOutput> nonBlocking;
  if (IsStdio(Options.File)) nonBlocking.emplace();
  std::optional<TRecordOutput> output;
  try {
    output.emplace(Options.File, type, encoding, format, perFile, total);
  } catch (const TCliError&) {
    throw;
  } catch (const std::exception& e) {
    throw TCliError(ExitFailed, e.what());
  }

  // Blocks lent in turn; a block given back is written at once and lent again.
  TBlockPool blocks(blockSize);
  uint64_t lent = 0;
  recorder.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (lent >= total || transport.Failed() || output->Ended()) return;
    Buffer = blocks.Take();
    Size = static_cast<uint32_t>(std::min<uint64_t>(blocks.Size(), total - lent));
    lent += Size;
  });
  recorder.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t Size) {
    blocks.Give(Buffer);
    if (transport.Failed()) return;
    transport.Keep([&] {
      output->Append(static_cast<const uint8_t*>(Buffer), Size);
      transport.Meter(Buffer, Size);
    });
  });
  // Closing hands back the block being filled with what it holds, which is written like the others.
  transport.Run([&] { recorder.Start(); }, [&] { return output->Written() >= total || output->Ended(); },
                [](double Seconds) { return "Recording " + TimeText(Seconds); });
  transport.Keep([&] { output->Close(); });  // has the recording put on the disk

  const uint64_t samples = output->Written() / format.Align();
  const TWaveXrunStats& xruns = transport.Xruns();
  std::string line = "Recorded " + Joined(output->Files()) + ": " +
                     TimeText(static_cast<double>(samples) / format.Rate) + ", " + std::to_string(samples) +
                     " samples, " + format.Text();
  if (transport.Stopped()) line += " (stopped)";
  if (output->Ended()) line += " (the reader closed standard output)";
  line += xruns.Count == 0 ? ", no overruns"
                           : ", " + std::to_string(xruns.Count) + " overruns (" + std::to_string(xruns.Frames) +
                                 " samples lost)";
  if (Options.Latency > 0) line += LatencyNote(transport);
  transport.Finish(line);
  if (transport.Failed()) {
    const std::vector<std::string>& files = output->Files();
    const std::string kept = IsStdio(Options.File) ? "standard output took"
                             : files.size() == 1   ? files.front() + " holds"
                                                   : Joined(files) + " hold";
    throw TCliError(ExitFailed, "recording ended early: " + transport.Failure() + "; " + kept + " the first " +
                                    std::to_string(samples) + " samples");
  }
  return ExitOk;
}

}  // namespace tonvale::cli
