// SPDX-License-Identifier: MIT
#pragma once
// The frames a capture stream lost on the way from the graph. Each cycle the graph gives its
// quantum (Duration frames at its own rate), which the stream's converter turns into frames of
// the stream's rate; a converter that cannot carry a whole cycle drops the rest, which shows as
// fewer frames than the cycles held. What the converter holds back (its delay) and a frame of
// rounding either way are not lost. Data thread only; allocates nothing.
#include <algorithm>
#include <cstdint>

namespace tonvale::pw {

class TCaptureLoss {
 public:
  explicit TCaptureLoss(uint32_t Rate) : FRate(Rate) {}

  // Counts afresh from the next cycle (the stream begins to run again).
  void Restart() { FCounting = false; }

  // One cycle of Duration frames at GraphRate that brought Frames to the stream, with Buffered
  // frames held in the converter (counted at the graph's rate or at the stream's, whichever holds
  // more). The frames newly lost; 0 when none (or when the cycle says nothing of its length).
  uint64_t Cycle(uint64_t Duration, uint32_t GraphRate, uint64_t Frames, uint64_t Buffered) {
    if (Duration == 0 || GraphRate == 0) {
      FCounting = false;
      return 0;
    }
    if (!FCounting || GraphRate != FGraphRate) {
      // A new rate restarts the converter: its cycles are counted from here.
      FCounting = true;
      FGraphRate = GraphRate;
      FGiven = FGot = FLost = 0;
    }
    FGiven += Duration * FRate;
    FGot += Frames;
    const uint64_t held = ((Buffered + 2) * std::max(FRate, GraphRate) + GraphRate - 1) / GraphRate + 2;
    const uint64_t given = FGiven / GraphRate;
    const uint64_t missing = given > FGot + held ? given - FGot - held : 0;
    if (missing <= FLost) return 0;
    const uint64_t lost = missing - FLost;
    FLost = missing;
    return lost;
  }

 private:
  const uint32_t FRate;
  bool FCounting = false;
  uint32_t FGraphRate = 0;
  uint64_t FGiven = 0;  // the cycles' frames at the stream's rate, times the graph's rate
  uint64_t FGot = 0;
  uint64_t FLost = 0;   // missing frames counted so far
};

}  // namespace tonvale::pw
