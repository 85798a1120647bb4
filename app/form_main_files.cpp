// SPDX-License-Identifier: MIT
// Save... and Load...
#include <cstring>

#include "form_main.h"
#include "recovery.h"
#include "store.h"
#include "toolkit/busy_cursor.h"

namespace tonvale {

void TFormMain::ButtonSaveClick(QObject*) {
  if (!SaveDialog->Execute()) return;
  toolkit::TBusyCursor busy;
  std::vector<uint8_t> data(static_cast<size_t>(DataSize));
  for (size_t i = 0; i < Buffers->size(); ++i) {
    const int64_t n = std::min<int64_t>(DataSize - static_cast<int64_t>(i) * BlockSize, BlockSize);
    if (n > 0) std::memcpy(data.data() + i * BlockSize, (*Buffers)[i].get(), static_cast<size_t>(n));
  }
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  SelectedFormat(*this, rate, bits, channels);
  SaveWave(SaveDialog->FileName(), rate, bits, channels, data);
  // Saved whole; a recording still running is not.
  if (!FRecorder->Active()) DiscardRecovery();
}

// The new blocks are built before anything changes, so a file that cannot be read or held leaves
// the recording as it was. An active component is stopped before the store is replaced: it holds
// blocks of the old recording, and what it gives back belongs to that one.
void TFormMain::ButtonLoadClick(QObject*) {
  if (!OpenDialog->Execute()) return;
  toolkit::TBusyCursor busy;
  LoadRecording(OpenDialog->FileName());
  DiscardRecovery();
}

void TFormMain::LoadRecording(const std::string& FileName) {
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  LoadWave(FileName, rate, bits, channels, data);
  TBlockList blocks = BlocksOf(data);
  if (FRecorder->Active()) FRecorder->SetActive(false);
  if (FPlayer->Active()) FPlayer->SetActive(false);
  ShowDataFormat(rate, bits, channels);
  LoadedFormat = {true, rate, bits, channels};
  ClearBuffers();
  *Buffers = std::move(blocks);
  DataSize = static_cast<int64_t>(data.size());
  RecordingEnd = TRecordingEnd::reNone;
  ButtonStopClick(this);
}

}  // namespace tonvale
