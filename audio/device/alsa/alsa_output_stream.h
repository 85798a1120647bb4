// SPDX-License-Identifier: MIT
#pragma once
// Output: the owner's buffers are copied in submission order into a staging area of whole
// frames (where the software gain is applied; the owner's bytes are never changed) and
// written to the PCM. A buffer is done once every whole frame it contributed has been played
// (frames written minus the device's delay); a frame split across two buffers is joined.
#include "alsa/alsa_stream.h"

namespace tonvale::alsa {

class TAlsaOutputStream final : public TAlsaStream {
 public:
  TAlsaOutputStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format, TWaveCallback Callback);
  ~TAlsaOutputStream() override;

  MMRESULT Reset() override;
  MMRESULT Pause() override;
  MMRESULT Restart() override;
  MMRESULT BreakLoop() override;
  MMRESULT GetPosition(MMTIME& Time) override;
  MMRESULT GetPosition64(TWavePosition& Position) override;
  MMRESULT GetVolume(uint32_t& Volume) override;
  MMRESULT SetVolume(uint32_t Volume) override;

 private:
  bool Reserve() override;
  void Enqueue(WAVEHDR* Header) override;
  TWait Step() override;
  void EndQueued() override;
  void Take();            // moves untaken bytes of the queue into staging
  bool WriteStaged();     // false when the device has no room or failed
  // Writes up to Frames whole frames from From: the frames written, kStop when the device has no
  // room or an xrun must wait for the next round, kFailed when the stream failed.
  static constexpr snd_pcm_sframes_t kStop = -1, kFailed = -2;
  snd_pcm_sframes_t WriteFrames(const uint8_t* From, size_t Frames, bool& Recovered);
  void UpdatePlayed();
  void CompletePlayed();
  // Recovers from an xrun; false when the PCM is still in xrun (retried after a period) or gone.
  bool HandleXrun();
  size_t StagedWholeFrames() const { return (FStageEnd - FStageBegin) / FBlockAlign; }
  bool NothingToGive() const { return FQueue.Untaken() == 0 && StagedWholeFrames() == 0; }
  // The frames a device that ran dry still plays (0 once they have played, or for a device
  // that reports no delay when dry).
  uint64_t TailLeft();

  // Taken whole buffers wait in it until played.
  TWaveQueue FQueue;
  std::vector<uint8_t> FStage;
  size_t FStageBegin = 0;   // next byte to write
  size_t FStageGained = 0;  // gain applied up to here
  size_t FStageEnd = 0;     // bytes staged
  uint64_t FFramesWritten = 0;
  uint64_t FFramesPlayed = 0;
  bool FPaused = false;
  bool FDeviceFull = false;
  bool FRetry = false;  // an xrun recovery failed this round
  // Ran dry with nothing more to give and frames still on their way (a sound server's queue):
  // how many, since when. The device is prepared again once they have played or more comes.
  bool FInTail = false;
  uint64_t FTailFrames = 0;
  std::chrono::steady_clock::time_point FTailSince;
  std::atomic<uint32_t> FVolume{0xFFFFFFFFu};
};

}  // namespace tonvale::alsa
