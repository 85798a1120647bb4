// SPDX-License-Identifier: MIT
// The window's four buffer handlers: the recorder fills the recording, the player drains it.
#include "form_main.h"
#include "recording.h"

namespace tonvale {

void TFormMain::FRecorderBufferNeeded(TObject*, void*& Buffer, uint32_t& Size) {
  Recording.NewBlock(FRecorder->DataFormat()->WaveFormat()->nBlockAlign, Buffer, Size);
}

void TFormMain::FRecorderBufferReleased(TObject*, void* Buffer, uint32_t Size) { Recording.Recorded(Buffer, Size); }

void TFormMain::FPlayerBufferNeeded(TObject*, void*& Buffer, uint32_t& Size) { Recording.NextBlock(Buffer, Size); }

void TFormMain::FPlayerBufferReleased(TObject*, void*, uint32_t Size) {
  if (Recording.Played(Size)) Stop = true;
}

}  // namespace tonvale
