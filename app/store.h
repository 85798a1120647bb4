// SPDX-License-Identifier: MIT
#pragma once
// The recording held in memory: an ordered list of separately allocated 65536-byte blocks and
// the counters of what was recorded and played. Module-level state, one store per process; the
// window's FormCreate creates the list and FormDestroy frees it. The four buffer handlers that
// fill and drain it are the window's (store.cpp); everything here runs on the main thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "tonvale/audio.h"  // MaxWaveDataSize

namespace tonvale {

constexpr uint32_t BlockSize = 65536;

using TBlock = std::unique_ptr<uint8_t[]>;
using TBlockList = std::vector<TBlock>;

extern TBlockList* Buffers;
// Audio bytes in the store: the first DataSize bytes of the blocks in list order.
extern int64_t DataSize;
// Index of the next block to give to the player.
extern int64_t PlayIndex;
// Bytes the player has given back since playback started.
extern int64_t PlayedSize;

// Why the recorder's needed-handler declined a block: the recording is stopped at the next tick.
enum class TRecordingEnd { reNone, reFull, reOutOfMemory };
extern TRecordingEnd RecordingEnd;

// The format of the last loaded file, used for a format box that the load left without a
// selection.
struct TStoredFormat {
  bool Valid = false;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0;
  uint16_t Channels = 0;
};
extern TStoredFormat LoadedFormat;

// Frees every block, empties the list and gives the memory back to the system; the counters
// stay. Never while a component holds a block.
void ClearBuffers();
// A new block, its contents uninitialised; null when memory runs out.
TBlock AllocateBlock();
// The blocks that hold Data, the last one partly; raises std::bad_alloc when memory runs out
// (nothing is kept then).
TBlockList BlocksOf(const std::vector<uint8_t>& Data);
// Bytes the store may hold at most (MaxWaveDataSize unless a test lowered it).
uint64_t RecordingLimit();

namespace testing {
void SetRecordingLimit(uint64_t Limit);
// The next allocations after Succeed more fail (-1: none fails).
void FailBlockAllocations(int Succeed);
}  // namespace testing

}  // namespace tonvale
