// SPDX-License-Identifier: MIT
// The recording: the block store and the recovery file, fed together.
#include "recording.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "recovery.h"

namespace tonvale {

TRecording Recording;

namespace {
uint64_t Limit = MaxWaveDataSize;
int AllocationsLeft = -1;
}  // namespace

TRecording::TRecording() = default;
TRecording::~TRecording() = default;

void TRecording::Open() {
  Buffers = new TBlockList();
  FRecovery = std::make_unique<TRecovery>();
}

void TRecording::Close() {
  ClearBuffers();
  delete Buffers;
  Buffers = nullptr;
  FRecovery.reset();
}

// The freed blocks go back to the system, so the program's memory follows its recording.
void TRecording::ClearBuffers() {
  if (Buffers == nullptr || Buffers->empty()) return;
  Buffers->clear();
  Buffers->shrink_to_fit();
  malloc_trim(0);
}

void TRecording::New() {
  ClearBuffers();
  DataSize = 0;
  RecordingEnd = TRecordingEnd::reNone;
  FRecoveryLost = false;
  DiscardRecovery();
}

void TRecording::Begin(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels) {
  KeepSafe([&] { FRecovery->Begin(SamplesPerSecond, BitsPerSample, Channels); });
}

// Appends a new block and hands it out. Once the blocks can hold the store's limit, or memory
// runs out, it declines (the recorder then has no buffer) and notes why, so the timer stops the
// recording with everything recorded kept. The last block may be handed out short, in whole
// frames, so the store never holds more than the limit.
void TRecording::NewBlock(uint32_t Align, void*& Buffer, uint32_t& Size) {
  if (RecordingEnd != TRecordingEnd::reNone) return;
  const uint64_t capacity = static_cast<uint64_t>(Buffers->size()) * BlockSize;
  const uint64_t align = std::max<uint32_t>(1, Align);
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

void TRecording::Recorded(const void* Buffer, uint32_t Size) {
  DataSize += Size;
  if (Size > 0 && FRecovery->Writing()) KeepSafe([&] { FRecovery->Append(Buffer, Size); });
}

void TRecording::End() {
  if (FRecovery->Writing()) KeepSafe([this] { FRecovery->End(); });
}

void TRecording::Rewind() {
  PlayedSize = 0;
  PlayIndex = 0;
}

void TRecording::NextBlock(void*& Buffer, uint32_t& Size) {
  if (Buffers == nullptr || PlayIndex < 0 || PlayIndex >= static_cast<int64_t>(Buffers->size())) return;
  Buffer = (*Buffers)[static_cast<size_t>(PlayIndex)].get();
  Size = BlockSize;
  const int64_t remaining = std::max<int64_t>(0, DataSize - PlayIndex * int64_t{BlockSize});
  if (remaining < Size) Size = static_cast<uint32_t>(remaining);
  ++PlayIndex;
}

bool TRecording::Played(uint32_t Size) {
  PlayedSize += Size;
  return PlayedSize >= DataSize;
}

void TRecording::Replace(TBlockList Blocks, int64_t Size, const TStoredFormat& Format) {
  LoadedFormat = Format;
  ClearBuffers();
  *Buffers = std::move(Blocks);
  DataSize = Size;
  RecordingEnd = TRecordingEnd::reNone;
}

void TRecording::DiscardRecovery() {
  try {
    FRecovery->Discard();
  } catch (const std::exception& e) {
    Tell(std::string(e.what()) + ".\nIt stays, and is offered again at the next start.");
  }
}

std::vector<uint8_t> TRecording::Bytes(uint64_t At, size_t Count) const {
  std::vector<uint8_t> out(Count);
  for (size_t done = 0; done < out.size();) {
    const uint64_t at = At + done;
    const size_t block = static_cast<size_t>(at / BlockSize), offset = static_cast<size_t>(at % BlockSize);
    if (block >= Buffers->size()) break;
    const size_t n = std::min(out.size() - done, static_cast<size_t>(BlockSize) - offset);
    std::memcpy(out.data() + done, (*Buffers)[block].get() + offset, n);
    done += n;
  }
  return out;
}

int64_t TRecording::HeldBytes() const {
  return std::min<int64_t>(DataSize, static_cast<int64_t>(Buffers->size()) * BlockSize);
}

void TRecording::KeepSafe(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const std::exception& e) {
    if (FRecoveryLost) return;
    FRecoveryLost = true;
    Tell("The recording is no longer kept safe on disk: " + std::string(e.what()) +
         "\nRecording goes on in memory; save it before you close the window.");
  }
}

void TRecording::Tell(const std::string& Message) const {
  if (OnMessage) OnMessage(Message);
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

}  // namespace tonvale
