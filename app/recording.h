// SPDX-License-Identifier: MIT
#pragma once
// The recording the window holds, in its two sinks: the block store in memory and the recovery
// file on disk (recovery.h). Every block the recorder gives back goes into both, and a recording
// begun, ended, loaded, saved or replaced changes both here, so they hold the same blocks until
// the disk refuses one. The store is an ordered list of separately allocated 65536-byte blocks
// and the counters of what was recorded and played. One per process (Recording), opened by the
// window's FormCreate and closed by its FormDestroy; the window's four buffer handlers call it.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tonvale/audio.h"  // MaxWaveDataSize

namespace tonvale {

class TRecovery;

constexpr uint32_t BlockSize = 65536;

using TBlock = std::unique_ptr<uint8_t[]>;
using TBlockList = std::vector<TBlock>;

// Why the recorder's needed-handler declined a block: the recording is stopped at the next tick.
enum class TRecordingEnd { reNone, reFull, reOutOfMemory };

// The format of the last loaded file, used for a format box that the load left without a
// selection.
struct TStoredFormat {
  bool Valid = false;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0;
  uint16_t Channels = 0;
  TSampleType SampleType = stInteger;
};

class TRecording {
 public:
  TRecording();
  ~TRecording();
  TRecording(const TRecording&) = delete;
  TRecording& operator=(const TRecording&) = delete;

  // The blocks; null while closed.
  TBlockList* Buffers = nullptr;
  // Audio bytes in the store: the first DataSize bytes of the blocks in list order.
  int64_t DataSize = 0;
  // Index of the next block to give to the player.
  int64_t PlayIndex = 0;
  // Bytes the player has given back since playback started.
  int64_t PlayedSize = 0;
  TRecordingEnd RecordingEnd = TRecordingEnd::reNone;
  TStoredFormat LoadedFormat;
  // The recovery file of the recording held; null while closed.
  std::unique_ptr<TRecovery> FRecovery;
  // Tells the user something from the event loop, not from inside a component's pass: a
  // recording no longer kept safe, a recovery file that could not be removed.
  std::function<void(const std::string&)> OnMessage;

  // An empty list and a recovery file with no slot yet; the counters stay.
  void Open();
  // Frees the blocks and the list; the recovery file is closed and stays. Never while a
  // component holds a block.
  void Close();
  // Frees every block, empties the list and gives the memory back to the system; the counters
  // stay. Never while a component holds a block.
  void ClearBuffers();

  // A new recording: the store is emptied and the recovery file of the last one goes.
  void New();
  // The recorder opened in this format: the recovery file starts, empty.
  void Begin(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels);
  // The recorder's needed-handler: a new block, Size in whole frames of Align bytes, or none
  // (RecordingEnd then says why).
  void NewBlock(uint32_t Align, void*& Buffer, uint32_t& Size);
  // The recorder's released-handler: Size bytes recorded into Buffer, into both sinks.
  void Recorded(const void* Buffer, uint32_t Size);
  // The recorder has stopped: the recovery file is flushed and closed.
  void End();

  // Playback starts from the first block.
  void Rewind();
  // The player's needed-handler: the block at PlayIndex with the data it holds.
  void NextBlock(void*& Buffer, uint32_t& Size);
  // The player's released-handler; true once all data has come back.
  bool Played(uint32_t Size);

  // The store becomes a loaded file's Size bytes in Blocks; the recovery file is left alone.
  void Replace(TBlockList Blocks, int64_t Size, const TStoredFormat& Format);
  // The recording held is saved or came from a file: its recovery file goes. One that the file
  // system refuses to remove stays for a later start, and OnMessage says so.
  void DiscardRecovery();

  // Count bytes of the recording from byte At; bytes beyond the blocks are zero.
  std::vector<uint8_t> Bytes(uint64_t At, size_t Count) const;
  // The bytes of DataSize that the blocks hold.
  int64_t HeldBytes() const;

 private:
  // Runs a step of the recovery file; the first that fails in a recording is told, and the
  // recording goes on in memory.
  void KeepSafe(const std::function<void()>& Step);
  void Tell(const std::string& Message) const;
  bool FRecoveryLost = false;
};

// The window's recording.
extern TRecording Recording;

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
