// SPDX-License-Identifier: MIT
// The level meter and the clock: the recorder's input while recording, one block behind (what
// the store holds of it), the player's output after its volume while playing; empty when idle.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "form_main.h"
#include "levels.h"
#include "recording.h"
#include "time_text.h"

namespace tonvale {

namespace {

uint32_t SliderGain(float Value) { return static_cast<uint32_t>(std::clamp<float>(std::nearbyint(Value), 0, 65535)); }

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TFormMain::ShowLevels() {
  const bool playing = FPlayer->Active(), recording = !playing && FRecorder->Active();
  if (!playing && !recording) {
    LevelMeter->Clear();
    FMeterEnd = -1;
    return;
  }
  const TDataFormat* format = playing ? FPlayer->DataFormat() : FRecorder->DataFormat();
  const uint32_t align = std::max<uint32_t>(1, format->WaveFormat()->nBlockAlign);
  const uint32_t rate = std::max<uint32_t>(1, format->SamplesPerSecond());
  const int64_t position = playing ? FPlayer->PositionInSamples() : FRecorder->PositionInSamples();
  const int64_t held = Recording.HeldBytes() / align;
  const int64_t end = std::clamp<int64_t>(playing ? position : position - BlockSize / align, 0, held);
  int64_t begin = FMeterEnd < 0 || FMeterEnd > end ? end - rate / 10 : FMeterEnd;
  begin = std::max<int64_t>({begin, end - rate, 0});
  if (playing && ButtonResume->isEnabled()) begin = end;  // paused: nothing is heard
  FMeterEnd = end;
  const uint32_t volume =
      playing ? SliderGain(TrackBarLeftVolume->Value()) | SliderGain(TrackBarRightVolume->Value()) << 16 : 0xFFFFFFFFu;
  const std::vector<uint8_t> frames =
      Recording.Bytes(static_cast<uint64_t>(begin) * align, static_cast<size_t>((end - begin) * align));
  const std::vector<TChannelPeak> levels =
      PeakLevels(frames.data(), static_cast<size_t>(end - begin), format->BitsPerSample(), format->Channels(), volume,
                 format->SampleType() == stFloat);
  std::vector<float> peaks;
  std::vector<bool> clipped;
  for (const TChannelPeak& l : levels) {
    peaks.push_back(l.Peak);
    clipped.push_back(l.Clipped);
  }
  LevelMeter->Update(peaks, clipped, Seconds(), QString::fromStdString(ElapsedText(static_cast<uint64_t>(position), rate)));
}

}  // namespace tonvale
