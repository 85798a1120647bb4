// SPDX-License-Identifier: MIT
// Save... and Load...
#include "form_main.h"
#include "recording.h"
#include "recording_file.h"
#include "toolkit/busy_cursor.h"

namespace tonvale {

void TFormMain::ButtonSaveClick(QObject*) {
  if (!SaveDialog->Execute()) return;
  toolkit::TBusyCursor busy;
  const std::vector<uint8_t> data = Recording.Bytes(0, static_cast<size_t>(Recording.DataSize));
  WriteRecordingFile(SaveDialog->FileName(), SelectedFormat(*this), data);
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
  TStoredFormat format;
  std::vector<uint8_t> data;
  ReadRecordingFile(FileName, format, data);
  TBlockList blocks = BlocksOf(data);
  if (FRecorder->Active()) FRecorder->SetActive(false);
  if (FPlayer->Active()) FPlayer->SetActive(false);
  ShowDataFormat(format.SamplesPerSecond, format.BitsPerSample, format.Channels);
  Recording.Replace(std::move(blocks), static_cast<int64_t>(data.size()), format);
  ButtonStopClick(this);
}

}  // namespace tonvale
