// SPDX-License-Identifier: MIT
// The stream kit's queue of lent buffers: head offset, taking across buffers, completion order.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

#include "tonvale/wave_driver.h"

namespace tonvale {
namespace {

// Lent buffers of the given lengths, filled with 1, 2, 3, ... across all of them.
struct TLent {
  explicit TLent(std::vector<uint32_t> Lengths) : Data(Lengths.size()), Headers(Lengths.size()) {
    uint8_t next = 1;
    for (size_t i = 0; i < Lengths.size(); ++i) {
      Data[i].resize(Lengths[i]);
      for (uint8_t& b : Data[i]) b = next++;
      Headers[i].lpData = reinterpret_cast<char*>(Data[i].data());
      Headers[i].dwBufferLength = Lengths[i];
      Headers[i].dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
    }
  }
  bool Done(size_t I) const { return (Headers[I].dwFlags & WHDR_DONE) != 0 && !(Headers[I].dwFlags & WHDR_INQUEUE); }
  std::vector<std::vector<uint8_t>> Data;
  std::vector<WAVEHDR> Headers;
};

void PushAll(TWaveQueue& Q, TLent& L) {
  for (WAVEHDR& h : L.Headers) Q.Push(&h);
}

TEST(KitQueue, TheHeadOffsetFollowsWhatWasTakenAndCompletesWithIt) {
  struct TCase {
    uint32_t Advance;
    uint32_t Offset, Remaining;
  } cases[] = {{0, 0, 10}, {3, 3, 7}, {9, 9, 1}, {10, 10, 0}};
  for (const TCase& c : cases) {
    TLent lent({10, 4});
    TWaveQueue q;
    PushAll(q, lent);
    q.Advance(c.Advance);
    EXPECT_EQ(q.HeadOffset(), c.Offset) << c.Advance;
    EXPECT_EQ(q.HeadRemaining(), c.Remaining) << c.Advance;
    if (c.Remaining > 0) EXPECT_EQ(*q.HeadCursor(), c.Advance + 1) << c.Advance;
    q.CompleteHead(TWaveDirection::Input);
    EXPECT_TRUE(lent.Done(0));
    EXPECT_EQ(lent.Headers[0].dwBytesRecorded, c.Offset);
    EXPECT_EQ(q.Head(), &lent.Headers[1]);
    EXPECT_EQ(q.HeadOffset(), 0u) << "the next buffer begins untaken";
  }
}

TEST(KitQueue, CopiesOutAcrossBuffersInOrder) {
  TLent lent({3, 1, 5, 2});
  TWaveQueue q(1);  // grows on Push
  PushAll(q, lent);
  EXPECT_EQ(q.Submitted(), 11u);
  std::vector<uint8_t> out;
  for (size_t step : {2u, 4u, 1u, 7u}) {
    uint8_t buf[8];
    const size_t n = q.CopyOut(buf, step);
    out.insert(out.end(), buf, buf + n);
  }
  std::vector<uint8_t> want(11);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(out, want);
  EXPECT_EQ(q.Untaken(), 0u);
  size_t span = 1;
  EXPECT_EQ(q.TakeSpan(span), nullptr);
  EXPECT_EQ(span, 0u);
  EXPECT_EQ(q.Size(), 4u) << "taken buffers stay until completed";
}

TEST(KitQueue, CompletesTakenBuffersOncePlayedPastTheirEndOldestFirst) {
  struct TCase {
    uint64_t Taken, Played;
    size_t Completed;
  } cases[] = {{0, 0, 0}, {4, 100, 1}, {3, 100, 0}, {9, 8, 1}, {9, 9, 2}, {12, 12, 3}, {12, 5, 1}};
  for (const TCase& c : cases) {
    TLent lent({4, 5, 3});
    TWaveQueue q;
    PushAll(q, lent);
    q.Advance(c.Taken);
    EXPECT_EQ(q.CompleteUpTo(c.Played, TWaveDirection::Output), c.Completed) << c.Taken << "/" << c.Played;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lent.Done(i), i < c.Completed) << c.Taken << "/" << c.Played << " " << i;
    EXPECT_EQ(q.Size(), 3 - c.Completed);
  }
}

TEST(KitQueue, CompleteAllReturnsEveryBufferInOrderAndCountsFromZeroAgain) {
  TLent lent({4, 4, 4});
  TWaveQueue q;
  PushAll(q, lent);
  q.Advance(6);
  std::vector<WAVEHDR*> order;
  while (WAVEHDR* h = q.CompleteHead(TWaveDirection::Input)) order.push_back(h);
  EXPECT_EQ(order, (std::vector<WAVEHDR*>{&lent.Headers[0], &lent.Headers[1], &lent.Headers[2]}));
  EXPECT_EQ(lent.Headers[0].dwBytesRecorded, 4u);
  EXPECT_EQ(lent.Headers[1].dwBytesRecorded, 2u);
  EXPECT_EQ(lent.Headers[2].dwBytesRecorded, 0u);

  TLent again({2});
  q.CompleteAll(TWaveDirection::Output);
  q.Push(&again.Headers[0]);
  EXPECT_EQ(q.Submitted(), 2u);
  EXPECT_EQ(q.Taken(), 0u);
}

TEST(KitQueue, StopCompletesOnlyABegunHead) {
  for (uint32_t taken : {0u, 1u}) {
    TLent lent({4, 4});
    TWaveQueue q;
    PushAll(q, lent);
    q.Advance(taken);
    EXPECT_EQ(q.CompleteStartedHead(TWaveDirection::Input), taken > 0);
    EXPECT_EQ(q.Size(), taken > 0 ? 1u : 2u);
  }
}

TEST(KitQueue, WrapsItsRingWithoutLosingOrder) {
  TLent lent(std::vector<uint32_t>(40, 2));
  TWaveQueue q(4);
  size_t pushed = 0, completed = 0;
  for (int round = 0; completed < 40; ++round) {
    for (int i = 0; i < 3 && pushed < 40; ++i) q.Push(&lent.Headers[pushed++]);
    q.Advance(std::min<uint64_t>(q.Untaken(), 4));
    completed += q.CompleteUpTo(q.Taken(), TWaveDirection::Output);
    ASSERT_LT(round, 100) << "no progress";
  }
  for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(lent.Done(i)) << i;
}

// A native API that completes whole buffers itself: each comes back with what it holds.
TEST(KitQueue, ServesADriverWhoseApiCompletesWholeBuffers) {
  TLent lent({8, 8});
  TWaveQueue q;
  PushAll(q, lent);
  const uint32_t recorded[] = {8, 5};
  for (uint32_t n : recorded) {
    q.Advance(n);
    q.CompleteHead(TWaveDirection::Input);
  }
  EXPECT_EQ(lent.Headers[0].dwBytesRecorded, 8u);
  EXPECT_EQ(lent.Headers[1].dwBytesRecorded, 5u);
  EXPECT_TRUE(q.Empty());
}

}  // namespace
}  // namespace tonvale
