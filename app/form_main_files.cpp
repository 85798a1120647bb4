// SPDX-License-Identifier: MIT
// Save... and Load...
#include "form_main.h"
#include "recording.h"
#include "toolkit/busy_cursor.h"

namespace tonvale {

void TFormMain::ButtonSaveClick(QObject*) {
  if (!SaveDialog->Execute()) return;
  toolkit::TBusyCursor busy;
  const std::vector<uint8_t> data = Recording.Bytes(0, static_cast<size_t>(Recording.DataSize));
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  SelectedFormat(*this, rate, bits, channels);
  SaveWave(SaveDialog->FileName(), rate, bits, channels, data);
  // Saved whole; a recording still running is not.
  if (!FRecorder->Active()) Recording.DiscardRecovery();
}

// The new blocks are built before anything changes, so a file that cannot be read or held leaves
// the recording as it was. An active component is stopped before the store is replaced: it holds
// blocks of the old recording, and what it gives back belongs to that one.
void TFormMain::ButtonLoadClick(QObject*) {
  if (!OpenDialog->Execute()) return;
  toolkit::TBusyCursor busy;
  LoadRecording(OpenDialog->FileName());
  Recording.DiscardRecovery();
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
  Recording.Replace(std::move(blocks), static_cast<int64_t>(data.size()), {true, rate, bits, channels});
  ButtonStopClick(this);
}

}  // namespace tonvale
