// SPDX-License-Identifier: MIT
// One run of a player or a recorder, as record and play drive it.
#include "transport.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "tonvale/platform/console.h"

namespace tonvale::cli {

uint8_t* TBlockPool::Take() {
  if (FSpare.empty()) FSpare.push_back(FBlocks.emplace_back(new uint8_t[FSize]).get());
  uint8_t* const block = FSpare.back();
  FSpare.pop_back();
  return block;
}

uint32_t LatencyBlockSize(const TPcmFormat& Format, double Ms) {
  const double frames = std::round(Ms * Format.Rate / 1000.0);
  if (frames < 1)
    throw TCliError(ExitUsage, "--latency: " + MsText(Ms) + " ms is less than one sample at " +
                                   std::to_string(Format.Rate) + " Hz");
  return static_cast<uint32_t>(frames) * Format.Align();
}

TProgress::TProgress() : FTerminal(console::IsTerminal(console::Standard(2))) {}

void TProgress::Show(const std::string& Line) {
  if (!FTerminal) return;
  std::fprintf(stderr, "\r%s\x1b[K", Line.c_str());
  FShown = true;
}

void TProgress::Finish(const std::string& Line) {
  if (FShown) std::fprintf(stderr, "\r\x1b[K");
  std::fprintf(stderr, "%s\n", Line.c_str());
  FShown = false;
}

TTransport::TTransport(TFWaveComponent& Component, const char* Kind, const std::string& Device,
                       const TPcmFormat& Format)
    : FComponent(Component), FKind(Kind), FFormat(Format), FLevel(-INFINITY) {
  Component.SetDevice(ChooseDevice(Component, Device, Kind));
  Component.DataFormat()->SetSamplesPerSecond(Format.Rate);
  Component.DataFormat()->SetBitsPerSample(Format.Bits);
  Component.DataFormat()->SetChannels(Format.Channels);
  Component.DataFormat()->SetSampleType(Format.Float ? stFloat : stInteger);
}

void TTransport::Open() { OpenDevice(FComponent, FKind); }

bool TTransport::Keep(const std::function<void()>& Step) {
  try {
    Step();
    return true;
  } catch (const std::exception& e) {
    if (FFailure.empty()) FFailure = e.what();
  }
  return false;
}

void TTransport::Meter(const void* Buffer, uint32_t Size) {
  if (FProgress.Shown()) FLevel = PeakDb(static_cast<const uint8_t*>(Buffer), Size, FFormat.Bits, FFormat.Float);
}

// After every pass: a device that went away answers no more, which ends the run here even when
// the pass that met it failed unseen in the component's worker.
void TTransport::AfterPass() {
  FPosition = FComponent.PositionInSamples64();
  FXruns = FComponent.XrunStats();
}

void TTransport::NoteLatency() {
  if (const TWaveLatency latency = FComponent.DeviceLatency(); latency.PeriodFrames > 0) FLatency = latency;
}

std::string TTransport::LatencyText() const {
  if (FLatency.PeriodFrames == 0) return {};
  const auto ms = [&](uint32_t Frames) { return MsText(1000.0 * Frames / FFormat.Rate) + " ms"; };
  std::string text = "device period " + ms(FLatency.PeriodFrames);
  if (FLatency.BufferFrames > 0) text += ", buffer " + ms(FLatency.BufferFrames);
  return text;
}

std::string LatencyNote(const TTransport& Transport) {
  const std::string text = Transport.LatencyText();
  return text.empty() ? ", the device reported no period" : ", " + text;
}

void TTransport::ShowProgress(const std::function<std::string(double)>& Head) {
  AfterPass();
  NoteLatency();
  const std::string head = Head(static_cast<double>(FPosition) / FFormat.Rate);  // may feed the meter first
  const std::string latency = LatencyText();
  FProgress.Show(head + (latency.empty() ? "" : "  (" + latency + ")") + "  " + std::to_string(FPosition) +
                 " samples  [" + LevelBar(FLevel, 20) + "]");
}

void TTransport::Run(const std::function<void()>& Start, const std::function<bool()>& Done,
                     const std::function<std::string(double)>& Head) {
  // The main thread hands every buffer back and lends the next: it runs at the worker's priority.
  console::RaiseThisThread();
  Keep([&] {
    Start();
    std::function<void()> tick;
    if (FProgress.Shown())
      tick = [&] { ShowProgress(Head); };
    else if (FFollow)
      tick = [&] { AfterPass(); };
    FStopped = ServeUntil([&] { return Failed() || Done(); }, [&] { AfterPass(); }, tick);
    AfterPass();  // the counts as they stand at the end
    NoteLatency();
  });
  Keep([&] { FComponent.Close(); });
}

}  // namespace tonvale::cli
