#pragma once
// Tonvale audio components: errors, the component base with its worker, the PCM data format,
// the buffer events and the PCM WAV file routines.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tonvale/platform/classes.h"
#include "tonvale/platform/exception.h"
#include "tonvale/platform/filestream.h"
#include "tonvale/platform/kernel.h"
#include "tonvale/platform/thread.h"
#include "tonvale/waveform.h"

namespace tonvale {

// ---- Errors -------------------------------------------------------------------------------

class EAudioError : public Exception {
 public:
  EAudioError(int32_t AErrorCode, const std::string& Msg) : Exception(Msg), ErrorCode(AErrorCode) {}
  int32_t ErrorCode;
};

[[noreturn]] void RaiseAudioError(int32_t ErrorCode, const std::string& Msg);
// Raises "Unknown error N." with Code unless it is 0.
void CheckError(uint32_t Code);
// When Success is false and the thread's last error is not 0: resets the last error and raises
// it with the system's text.
void CheckOS(bool Success);

// The device-result check shared by the player and the recorder: Query is their family's
// error-text function (waveOutGetErrorTextW or waveInGetErrorTextW).
using TErrorTextQuery = MMRESULT (*)(MMRESULT Error, char16_t* Text, uint32_t TextSize);
// A failed text query is checked in turn, at most this many levels deep; at the bound the check
// raises "Unknown error N." with the innermost code.
constexpr int MaxErrorTextNesting = 8;
void CheckDeviceResult(TErrorTextQuery Query, uint32_t Code);
std::string DeviceErrorText(TErrorTextQuery Query, uint32_t Code);

// ---- Data format and events ---------------------------------------------------------------

class TDataFormat : public TPersistent {
 public:
  TDataFormat();
  uint16_t Channels() const { return FWaveFormat.nChannels; }
  void SetChannels(uint16_t Value);
  uint32_t SamplesPerSecond() const { return FWaveFormat.nSamplesPerSec; }
  void SetSamplesPerSecond(uint32_t Value);
  uint16_t BitsPerSample() const { return FWaveFormat.wBitsPerSample; }
  void SetBitsPerSample(uint16_t Value);
  // The record itself, which the components pass to the device when they open it.
  WAVEFORMATEX* WaveFormat() { return &FWaveFormat; }
  const WAVEFORMATEX* WaveFormat() const { return &FWaveFormat; }

  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override;
  bool ReadProperty(const std::string& Name, const std::string& Value) override;

 private:
  void Update();
  WAVEFORMATEX FWaveFormat{};
};

using TBufferNeededEvent = std::function<void(TObject* Sender, void*& Buffer, uint32_t& Size)>;
using TBufferReleasedEvent = std::function<void(TObject* Sender, void* Buffer, uint32_t Size)>;

// ---- Component base -----------------------------------------------------------------------

class TFAudio;

// The worker of an open component: waits on its event and has the component's completion pass
// run on the main thread for every wake-up.
class TAudioThread : public TThread {
 public:
  explicit TAudioThread(TFAudio* Audio);
  ~TAudioThread() override;
  // Sets the terminated flag, then signals the event.
  void Stop();
  HANDLE Event() const { return FEvent.load(std::memory_order_acquire); }

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  void AllocateEvent();
  void FreeEvent();
  TFAudio* FAudio;
  std::atomic<HANDLE> FEvent{0};
};

class TFAudio : public TComponent {
 public:
  // Before the component goes, queued passes for it are removed (their worker released) and a
  // worker left by a failed open is stopped.
  ~TFAudio() override;

  std::string About() const;
  void SetAbout(const std::string& Value);
  TDataFormat* DataFormat() const { return FDataFormat; }
  void SetDataFormat(TDataFormat* Value);

  // The pass the worker has run on the main thread: ProcessDone(true).
  void SyncProcessDone();

  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override;
  bool ReadProperty(const std::string& Name, const std::string& Value) override;

 protected:
  explicit TFAudio(TComponent* AOwner);

  void StartThread();
  void StopThread();
  // Gives back completed buffers from the head of the ring, then refills when Refill is true.
  virtual void ProcessDone(bool Refill) = 0;

  void ClearHeaders();
  void ResetRing();
  int32_t HeaderCount() const { return 2; }
  bool RingEmpty() const { return FHeadersSize == 0; }
  bool RingFull() const { return FHeadersSize == HeaderCount(); }
  WAVEHDR* PushHeader();
  void UndoPush();
  WAVEHDR* PopHeader();
  WAVEHDR* PeekHeader();

  TDataFormat* FDataFormat = nullptr;
  WAVEHDR FHeaders[2]{};
  int32_t FHeadersStart = 0;
  int32_t FHeadersSize = 0;
  TAudioThread* FThread = nullptr;

  friend class TAudioThread;
};

// ---- PCM WAV files ------------------------------------------------------------------------

// Raises "Unrecognized PCM wav file" (code 0) unless Condition holds.
void CheckWave(bool Condition);
void SaveWave(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              const std::vector<uint8_t>& Data);
void LoadWave(const std::string& FileName, uint32_t& SamplesPerSecond, uint16_t& BitsPerSample, uint16_t& Channels,
              std::vector<uint8_t>& Data);

}  // namespace tonvale
