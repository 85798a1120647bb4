// SPDX-License-Identifier: MIT
// The count of frames a capture stream's converter dropped, on cycles as the server gives them:
// its delay and its rounding are no loss, a cycle cut short is, to the frame.
#include <gtest/gtest.h>

#include <vector>

#include "pipewire/pw_capture_loss.h"

namespace tonvale::pw {
namespace {

struct TCycle {
  uint64_t Duration;
  uint32_t GraphRate;
  uint64_t Frames;
  uint64_t Buffered;
};
struct TLossCase {
  const char* Name;
  uint32_t Rate;
  std::vector<TCycle> Cycles;
  std::vector<uint64_t> Lost;  // per cycle
};
void PrintTo(const TLossCase& C, std::ostream* Out) { *Out << C.Name; }

class PipeWireCaptureLoss : public ::testing::TestWithParam<TLossCase> {};

TEST_P(PipeWireCaptureLoss, CountsWhatNoCycleBroughtAndNothingElse) {
  const TLossCase& c = GetParam();
  TCaptureLoss loss(c.Rate);
  std::vector<uint64_t> lost;
  for (const TCycle& cycle : c.Cycles) lost.push_back(loss.Cycle(cycle.Duration, cycle.GraphRate, cycle.Frames, cycle.Buffered));
  EXPECT_EQ(lost, c.Lost);
}

const TLossCase kLossCases[] = {
    {"TheGraphsRate", 48000, {{1024, 48000, 1024, 0}, {1024, 48000, 1024, 0}, {2048, 48000, 2048, 0}}, {0, 0, 0}},
    // The converter holds 32 frames of the graph back: the first cycle brings 128 fewer.
    {"FourTimesWithItsDelay", 384000, {{4096, 96000, 16256, 32}, {4096, 96000, 16384, 32}, {4096, 96000, 16384, 32}},
     {0, 0, 0}},
    // 1881.6 frames a cycle, brought as 1881 or 1882.
    {"AFractionOfACycle", 44100, {{2048, 48000, 1868, 14}, {2048, 48000, 1882, 14}, {2048, 48000, 1881, 14},
     {2048, 48000, 1882, 14}, {2048, 48000, 1881, 14}}, {0, 0, 0, 0, 0}},
    // At most 8192 frames a cycle come of 16384.
    {"CyclesCutShort", 384000, {{4096, 96000, 8064, 32}, {4096, 96000, 8192, 32}, {4096, 96000, 8192, 32}},
     {8182, 8192, 8192}},
    // A new graph rate starts the count again, and so does a cycle of no length.
    {"ANewRate", 96000, {{1024, 48000, 1500, 0}, {4096, 96000, 4096, 0}, {0, 96000, 0, 0}, {4096, 96000, 4000, 0}},
     {542, 0, 0, 92}},
};
INSTANTIATE_TEST_SUITE_P(Cycles, PipeWireCaptureLoss, ::testing::ValuesIn(kLossCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale::pw
