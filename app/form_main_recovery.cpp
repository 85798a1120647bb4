// SPDX-License-Identifier: MIT
// A recording left unsaved by an earlier window, offered back at start.
#include <ctime>

#include "form_main.h"
#include "recording.h"
#include "recovery.h"
#include "time_text.h"
#include "toolkit/error_display.h"
#include "toolkit/question.h"

namespace tonvale {

namespace {

std::string FormatText(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels) {
  return std::to_string(SamplesPerSecond) + " samples per second, " + std::to_string(BitsPerSample) +
         " bits per sample, " + std::to_string(Channels) + (Channels == 1 ? " channel" : " channels");
}

std::string DateText(std::time_t Time) {
  std::tm local{};
  localtime_r(&Time, &local);
  char text[64];
  std::strftime(text, sizeof text, "%e %B %Y, %H:%M", &local);
  return text[0] == ' ' ? text + 1 : text;
}

std::string Question(const TRecoveredRecording& R) {
  const uint32_t frame = std::max(1, R.Channels * ((R.BitsPerSample + 7) / 8));
  return "A recording was not saved before Tonvale last ended.\n\nLength: " +
         ElapsedText(R.DataSize / frame, R.SamplesPerSecond) +
         "\nFormat: " + FormatText(R.SamplesPerSecond, R.BitsPerSample, R.Channels) +
         "\nRecorded: " + DateText(R.Time) +
         "\n\nRestore opens it in the window. Keep for later leaves it, to be offered at the next "
         "start. Discard deletes it.";
}

// The question's answers, the first the default; Escape keeps the recording for later.
enum TAnswer : size_t { aRestore, aKeep, aDiscard };

}  // namespace

// Before the window takes input. A folder that cannot be used is not worth a message here: the
// first recording says why it is not kept safe.
bool TFormMain::OfferRecovery() {
  std::optional<TRecoveredRecording> left;
  try {
    left = Recording.FRecovery->Claim();
  } catch (const std::exception&) {
    return false;
  }
  if (!left) return false;
  if (!left->Damage.empty()) {
    toolkit::ShowErrorMessage("A recording that was not saved before Tonvale last ended cannot be restored: " +
                              left->Damage + ".\nIt was kept as " + left->KeptAs + ".");
    return false;
  }
  const size_t answer = toolkit::Ask(Question(*left), {"Restore", "Keep for later", "Discard"}, aKeep);
  if (answer == aDiscard) {
    Recording.DiscardRecovery();
    return false;
  }
  bool restored = false;
  if (answer == aRestore) {
    toolkit::Guard([&] {
      LoadRecording(left->FileName);
      restored = true;
    });
  }
  // Not restored: the file is left for a later start, and the next recording takes a slot of
  // its own.
  if (!restored) Recording.FRecovery->Leave();
  return restored;
}

}  // namespace tonvale
