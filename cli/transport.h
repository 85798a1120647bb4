// SPDX-License-Identifier: MIT
#pragma once
// The loop that record and play share: a component with its device and format set, opened,
// started, the main-thread hand-off served until the run is done, and closed; the blocks it
// borrows; the position and the progress line.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "tonvale/wave_driver.h"

namespace tonvale::cli {

// The block of whole samples nearest to Ms milliseconds of Format, which the drivers size the
// device's period from; raises TCliError(ExitUsage) when that is less than one sample.
uint32_t LatencyBlockSize(const TPcmFormat& Format, double Ms);

// Blocks of one size lent in turn: a block given back is lent again, and a new one is made only
// while every block is out (the ring lends two at a time, so memory stays constant).
class TBlockPool {
 public:
  explicit TBlockPool(uint32_t Size) : FSize(Size) {}
  uint32_t Size() const { return FSize; }
  uint8_t* Take();
  void Give(void* Block) { FSpare.push_back(static_cast<uint8_t*>(Block)); }
  // Blocks lent and not given back yet.
  size_t Out() const { return FBlocks.size() - FSpare.size(); }

 private:
  uint32_t FSize;
  std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
  std::vector<uint8_t*> FSpare;
};

// Progress on standard error while it is a terminal, rewritten in place; otherwise only the
// final line is printed. Standard output stays free for audio.
class TProgress {
 public:
  TProgress();
  // True when progress is shown: what only feeds it (the level meter) need not run otherwise.
  bool Shown() const { return FTerminal; }
  void Show(const std::string& Line);
  void Finish(const std::string& Line);

 private:
  bool FTerminal;
  bool FShown = false;
};

// One run of a player or a recorder. The first failure of any step (a handler, the start, a
// pass, the close) is kept and ends the run; later ones follow from it and are dropped.
class TTransport {
 public:
  // Chooses Device (a number or a name) and sets Format on Component; Kind is "input" or "output".
  TTransport(TFWaveComponent& Component, const char* Kind, const std::string& Device, const TPcmFormat& Format);
  // Opens the device: a refused format or a missing device raise their TCliError.
  void Open();
  // Runs Step and keeps its error when it is the first; false when Step raised. The buffer
  // handlers run their work through it, since an error must not end the component's worker.
  bool Keep(const std::function<void()>& Step);
  bool Failed() const { return !FFailure.empty(); }
  const std::string& Failure() const { return FFailure; }
  // Feeds the level meter with a buffer given back (only while progress is shown).
  void Meter(const void* Buffer, uint32_t Size);
  // Runs Start, serves the hand-off until Done holds, a step failed or a stop signal came, then
  // closes the component, which gives back every buffer. Head begins the progress line from the
  // seconds played or recorded (and may feed the meter first); it is asked only while progress
  // is shown.
  void Run(const std::function<void()>& Start, const std::function<bool()>& Done,
           const std::function<std::string(double Seconds)>& Head);
  bool Stopped() const { return FStopped; }
  // Has Run ask the device's position about every 100 ms even while no progress is shown, so
  // that Position() is no older than that when the device goes and answers no more.
  void FollowPosition() { FFollow = true; }
  // Samples the device reported, carried on past its 32-bit wrap.
  uint64_t Position() const { return FPosition; }
  // Overruns or underruns, as the device counted them until it closed.
  const TWaveXrunStats& Xruns() const { return FXruns; }
  // The period and buffering the device last reported ("device period 10.0 ms, buffer 20.0 ms");
  // empty when it reported none.
  std::string LatencyText() const;
  const TPcmFormat& Format() const { return FFormat; }
  // Prints the final line in place of the progress.
  void Finish(const std::string& Line) { FProgress.Finish(Line); }

 private:
  void AfterPass();
  // Keeps the period and buffering the device reports now (asked only for the progress and the
  // final line).
  void NoteLatency();
  void ShowProgress(const std::function<std::string(double)>& Head);
  TFWaveComponent& FComponent;
  const char* FKind;
  TPcmFormat FFormat;
  TProgress FProgress;
  std::string FFailure;
  uint64_t FPosition = 0;
  TWaveXrunStats FXruns;
  TWaveLatency FLatency;
  double FLevel;
  bool FStopped = false;
  bool FFollow = false;
};

// The final line's note of the latency chosen: ", device period 10 ms, buffer 20 ms", or that
// the device reported none.
std::string LatencyNote(const TTransport& Transport);

// Serves the main-thread hand-off until Done() holds or a stop signal (SIGINT, SIGTERM) arrives,
// blocking while there is nothing to do. AfterPass runs after each round that ran a pass; Tick,
// when set, about every 100 ms. Returns true when a signal stopped it; what they raise ends it.
bool ServeUntil(const std::function<bool()>& Done, const std::function<void()>& AfterPass,
                const std::function<void()>& Tick);
// Waits until Fd can be read (or written, with Write) without blocking, or has gone bad or lost
// its other end; false when a stop signal came first or comes meanwhile. A handler calls it
// before it reads or writes a pipe, whose other end may stall for ever.
bool WaitReady(intptr_t Stream, bool Write);
// Installs the stop-signal handlers (a second signal ends the program at once) and the hook
// that wakes ServeUntil when a pass is queued.
void InstallStopSignals();

}  // namespace tonvale::cli
