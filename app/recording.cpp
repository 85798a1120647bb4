// SPDX-License-Identifier: MIT
// The block store and the window's four buffer handlers.
#include "store.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "form_main.h"
#include "recovery.h"

namespace tonvale {

TBlockList* Buffers = nullptr;
int64_t DataSize = 0;
int64_t PlayIndex = 0;
int64_t PlayedSize = 0;
TRecordingEnd RecordingEnd = TRecordingEnd::reNone;
TStoredFormat LoadedFormat;

namespace {
uint64_t Limit = MaxWaveDataSize;
int AllocationsLeft = -1;
}  // namespace

// The freed blocks go back to the system, so the program's memory follows its recording.
void ClearBuffers() {
  if (Buffers == nullptr || Buffers->empty()) return;
  Buffers->clear();
  Buffers->shrink_to_fit();
  malloc_trim(0);
}

TBlock AllocateBlock() {
  if (AllocationsLeft == 0) return nullptr;
  if (AllocationsLeft > 0) --AllocationsLeft;
  return TBlock(new (std::nothrow) uint8_t[BlockSize]);
}

TBlockList BlocksOf(const std::vector<uint8_t>& Data) {
  TBlockList blocks;
  blocks.reserve((Data.size() + BlockSize - 1) / BlockSize);
  for (size_t offset = 0; offset < Data.size(); offset += BlockSize) {
    TBlock block = AllocateBlock();
    if (!block) throw std::bad_alloc();
    std::memcpy(block.get(), Data.data() + offset, std::min<size_t>(Data.size() - offset, BlockSize));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

uint64_t RecordingLimit() { return Limit; }

namespace testing {
void SetRecordingLimit(uint64_t Value) { Limit = Value; }
void FailBlockAllocations(int Succeed) { AllocationsLeft = Succeed; }
}  // namespace testing

// Appends a new block and hands it out. Once the blocks can hold the store's limit, or memory
// runs out, it declines (the recorder then has no buffer) and notes why, so the timer stops the
// recording with everything recorded kept. The last block may be handed out short, in whole
// frames, so the store never holds more than the limit.
void TFormMain::FRecorderBufferNeeded(TObject*, void*& Buffer, uint32_t& Size) {
  if (RecordingEnd != TRecordingEnd::reNone) return;
  const uint64_t capacity = static_cast<uint64_t>(Buffers->size()) * BlockSize;
  const uint64_t align = std::max<uint16_t>(1, FRecorder->DataFormat()->WaveFormat()->nBlockAlign);
  uint64_t size = capacity < RecordingLimit() ? std::min<uint64_t>(BlockSize, RecordingLimit() - capacity) : 0;
  size -= size % align;
  if (size == 0) {
    RecordingEnd = TRecordingEnd::reFull;
    return;
  }
  TBlock block = AllocateBlock();
  try {
    if (block) Buffers->push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    block.reset();
  }
  if (Buffers->size() * uint64_t{BlockSize} == capacity) {
    RecordingEnd = TRecordingEnd::reOutOfMemory;
    return;
  }
  Buffer = Buffers->back().get();
  Size = static_cast<uint32_t>(size);
}

// The block also goes to the recovery file.
void TFormMain::FRecorderBufferReleased(TObject*, void* Buffer, uint32_t Size) {
  DataSize += Size;
  if (Size > 0 && FRecovery->Writing()) KeepSafe([&] { FRecovery->Append(Buffer, Size); });
}

void TFormMain::FPlayerBufferNeeded(TObject*, void*& Buffer, uint32_t& Size) {
  if (Buffers == nullptr || PlayIndex < 0 || PlayIndex >= static_cast<int64_t>(Buffers->size())) return;
  Buffer = (*Buffers)[static_cast<size_t>(PlayIndex)].get();
  Size = BlockSize;
  const int64_t remaining = std::max<int64_t>(0, DataSize - PlayIndex * int64_t{BlockSize});
  if (remaining < Size) Size = static_cast<uint32_t>(remaining);
  ++PlayIndex;
}

void TFormMain::FPlayerBufferReleased(TObject*, void*, uint32_t Size) {
  PlayedSize += Size;
  if (PlayedSize >= DataSize) Stop = true;
}

}  // namespace tonvale
