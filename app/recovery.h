// SPDX-License-Identifier: MIT
#pragma once
// The recording kept safe on disk until it is saved. While recording, every block the recorder
// gives back is also appended to a recovery file, a PCM WAV file written with TWaveWriter in the
// program's state folder ($XDG_STATE_HOME/tonvale/, else ~/.local/state/tonvale/). Each window
// holds a slot of its own, recording-N.wav, locked through recording-N.lock for as long as the
// window lives, so a second window takes another slot and never touches the first's file. The
// file is removed once its recording is saved or replaced, and stays when the window closes or
// the program dies; the next window to take the slot offers it back. Main thread only.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "tonvale/audio.h"

namespace tonvale {

// A recording left behind in a recovery file.
struct TRecoveredRecording {
  std::string FileName;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0;
  uint16_t Channels = 0;
  uint64_t DataSize = 0;
  std::time_t Time = 0;  // when it was last written
  // Set when the file could not be repaired: why, and where it was put aside (never deleted).
  std::string Damage;
  std::string KeptAs;
};

class TRecovery {
 public:
  TRecovery();
  // Closes the file (it stays) and gives up the slot.
  ~TRecovery();
  TRecovery(const TRecovery&) = delete;
  TRecovery& operator=(const TRecovery&) = delete;

  // The folder of the recovery files.
  static std::string Folder();

  // Takes a slot, preferring a free one that holds a recording left behind, and returns that
  // recording (repaired first when its header lags its data). One that holds no audio is removed.
  // One that cannot be repaired is renamed aside and returned with Damage and KeptAs set, and the
  // slot is left empty. In a folder that can be read but not written, a recording left behind is
  // still offered (its header put right in a copy under the temporary folder, FileName then
  // naming the copy); it cannot be removed there. Raises when no slot can be taken, saying why
  // (the system's reason for a folder that cannot be made or written).
  std::optional<TRecoveredRecording> Claim();
  // The recording Claim offered is kept for a later start: the slot is given up with its file,
  // and the next recording takes a slot of its own.
  void Leave();

  // A new recording: the slot's file is replaced by an empty one of this format (a slot with no
  // file is taken when there is none). Raises when it cannot be created; nothing is kept safe
  // then, and a file left holding no audio is removed.
  void Begin(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels);
  // Appends a block given back. Raises when the disk refuses it; the file then holds every
  // earlier block (removed when that is none) and nothing more is written to it.
  void Append(const void* Data, size_t Count);
  // The recording has ended: what was appended is flushed to the disk and the file is closed; it
  // stays until Discard. Raises when the flush fails.
  void End();
  // The recording was saved or replaced: the file is removed. Raises when the file system refuses
  // that; the file then stays, as after Leave.
  void Discard();

  // True between Begin and End while the disk takes every block.
  bool Writing() const { return FWriter != nullptr; }
  // The slot's file; empty before a slot is taken.
  const std::string& FileName() const { return FFileName; }

 private:
  void TakeSlot(bool LeftBehind);
  std::optional<TRecoveredRecording> Examine(const std::string& FileName);
  void RemoveCopy();
  int FLock = -1;
  std::string FFileName;
  std::string FCopy;  // the repaired copy of a recording in a folder that cannot be written
  std::unique_ptr<TWaveWriter> FWriter;
};

namespace testing {
// Until called with 0, every change that TRecovery makes in its folder (a file or lock created,
// opened for writing, renamed or removed; the folder made) fails with the errno Error, as on a
// file system mounted read-only: for a test where no folder refuses root's writes.
void RefuseRecoveryWrites(int Error);
}  // namespace testing

}  // namespace tonvale
