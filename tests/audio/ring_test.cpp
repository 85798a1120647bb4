// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "probe_audio.h"
#include "wave_records.h"

namespace tonvale {
namespace {

using test::TProbeAudio;

// Drives a ring of two wave headers through TProbeAudio and checks the returned slot, head and
// count after each operation. Push takes the slot at (head + count) mod 2, pop advances the head,
// and undo takes back the latest push by lowering the count. The FAudio tests cover the two
// properties that ignore assignment and the storing of the data format under dotted names.
TEST(HeaderRing, NewComponentIsEmpty) {
  TProbeAudio a;
  EXPECT_EQ(a.HeaderCount(), 2);
  EXPECT_TRUE(a.RingEmpty());
  EXPECT_FALSE(a.RingFull());
  EXPECT_EQ(a.PeekHeader(), nullptr);
  EXPECT_EQ(a.PopHeader(), nullptr);
  EXPECT_TRUE(a.RingEmpty());
  EXPECT_EQ(a.Head(), 0);
}

// Each step: the operation, the slot it returns (-1 none), and head and count afterwards.
TEST(HeaderRing, PushPopUndoPeekSequence) {
  enum Op { Push, Pop, Peek, Undo };
  struct Step {
    Op Operation;
    int Slot;
    int Head;
    int Count;
  } steps[] = {
      {Push, 0, 0, 1}, {Push, 1, 0, 2}, {Push, -1, 0, 2},  // full: nothing changes
      {Peek, 0, 0, 2}, {Pop, 0, 1, 1},  {Push, 0, 1, 2},   // wraps to slot 0
      {Pop, 1, 0, 1},  {Pop, 0, 1, 0},  {Pop, -1, 1, 0},   // empty with head 1
      {Peek, -1, 1, 0}, {Push, 1, 1, 1}, {Undo, -1, 1, 0},  // undo restores head and count
      {Push, 1, 1, 1}, {Push, 0, 1, 2}, {Undo, -1, 1, 1}, {Push, 0, 1, 2},
  };
  TProbeAudio a;
  int i = 0;
  for (const auto& s : steps) {
    // Undo returns no header, so its steps expect this initial -1, the same value a refused
    // operation gives.
    int slot = -1;
    switch (s.Operation) {
      case Push: slot = a.Slot(a.PushHeader()); break;
      case Pop: slot = a.Slot(a.PopHeader()); break;
      case Peek: slot = a.Slot(a.PeekHeader()); break;
      case Undo: a.UndoPush(); break;
    }
    EXPECT_EQ(slot, s.Slot) << "step " << i;
    EXPECT_EQ(a.Head(), s.Head) << "step " << i;
    EXPECT_EQ(a.Count(), s.Count) << "step " << i;
    EXPECT_EQ(a.RingFull(), s.Count == 2);
    EXPECT_EQ(a.RingEmpty(), s.Count == 0);
    ++i;
  }
}

TEST(HeaderRing, UndoLeavesTheHeaderContents) {
  TProbeAudio a;
  WAVEHDR* h = a.PushHeader();
  h->dwBufferLength = 77;
  a.UndoPush();
  // The head did not move and the count is back at 0, so the next push must return the same slot,
  // its length still 77.
  EXPECT_EQ(a.PushHeader(), h);
  EXPECT_EQ(h->dwBufferLength, 77u);
}

TEST(HeaderRing, ClearHeadersZeroesBothAndEmptiesTheRing) {
  TProbeAudio a;
  a.PushHeader();
  a.PopHeader();
  for (int i = 0; i < 2; ++i) {
    WAVEHDR* h = a.PushHeader();
    h->dwFlags = WHDR_DONE | WHDR_PREPARED;
    h->dwBufferLength = 10;
    h->dwBytesRecorded = 5;
    h->lpData = test::DataPointer(&a);
  }
  a.ClearHeaders();
  EXPECT_TRUE(a.RingEmpty());
  EXPECT_EQ(a.Head(), 0);
  const WAVEHDR zero{};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&a.Header(i), &zero, sizeof zero), 0);
}

TEST(FAudio, AboutAndDataFormatIgnoreWrites) {
  TProbeAudio a;
  const std::string about = a.About();
  EXPECT_EQ(about.rfind("Version 1.4", 0), 0u);
  a.SetAbout("something else");
  EXPECT_EQ(a.About(), about);
  TDataFormat* f = a.DataFormat();
  TDataFormat other;
  a.SetDataFormat(&other);
  EXPECT_EQ(a.DataFormat(), f);
}

TEST(FAudio, StoresItsDataFormatWithItself) {
  TProbeAudio a;
  EXPECT_TRUE(a.WriteStored().empty());  // About is never stored
  a.DataFormat()->SetChannels(1);
  // Only what differs from the defaults is written, hence one entry after one change.
  EXPECT_EQ(a.WriteStored(), (TPropertyList{{"DataFormat.Channels", "1"}}));
  TProbeAudio b;
  b.ReadStored({{"DataFormat.Channels", "1"}, {"DataFormat.SamplesPerSecond", "22050"}});
  EXPECT_EQ(b.DataFormat()->Channels(), 1);
  // 22050 samples of one channel at 2 bytes make 44100; the rate derived from the format must
  // follow values that were read.
  EXPECT_EQ(b.DataFormat()->WaveFormat()->nAvgBytesPerSec, 44100u);
  EXPECT_THROW(b.ReadStored({{"DataFormat.Volume", "1"}}), EReadError);
}

}  // namespace
}  // namespace tonvale
