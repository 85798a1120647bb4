// SPDX-License-Identifier: MIT
// The device side shared by the player and the recorder.
//
// One buffer's round trip (a recorder's; a player's is the same with the bytes going the other way):
//
//   owner's store --OnBufferNeeded--> QueueBuffers/QueueBuffer (here) --Prepare, Submit-->
//   the front's checks (device/waveform.cpp) --> the driver's stream (device/alsa/alsa_*_stream.cpp,
//   device/virtual/virtual_stream.cpp) fills it on its own thread, sets WHDR_DONE, signals the event
//   --> the worker wakes (TAudioThread::Execute, audio_base.cpp) --> TThread::Synchronize queues
//   the pass and wakes the main thread (platform/src/thread.cpp) --> CheckSynchronize runs
//   SyncProcessDone (audio_base.cpp) --> ProcessDone (here): Unprepare, OnBufferReleased -->
//   owner's store, and QueueBuffers asks for the next buffer. A signal that came while the pass was
//   queued or running queues the next pass from the main thread; the worker sleeps on.
//
// Stop, Reset and Close cut the loop short (ReturnAll, Close): the device marks every buffer done
// and ProcessDone hands them back on the calling thread, with no refill meanwhile.
#include <atomic>
#include <exception>

#include "tonvale/audio.h"
#include "wave_family.h"

namespace tonvale {
namespace {

// A header's 32-bit field (a DWORD on Windows).
template <typename TField>
uint32_t LoadAcquire(TField& Field) { return std::atomic_ref<TField>(Field).load(std::memory_order_acquire); }

// Runs Step; keeps the first failure of a sequence that must run to its end.
template <typename F>
void RunStep(std::exception_ptr& Failure, F&& Step) {
  try {
    Step();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
}

}  // namespace

TFWaveComponent::TFWaveComponent(TComponent* AOwner, const TWaveFamily& Family) : TFAudio(AOwner), FFamily(Family) {}

TFWaveComponent::~TFWaveComponent() {
  // The player's and recorder's destructors have closed already; a pass queued meanwhile for
  // this component is dropped here, before the base goes.
  TThread::RemoveQueuedEvents(this);
  delete FDataFormat;
  FDataFormat = nullptr;
}

void TFWaveComponent::CloseContained() noexcept {
  try {
    Close();
  } catch (...) {
    // Close has ended closed and stopped the worker; its error has nobody to go to.
  }
}

bool TFWaveComponent::Active() const { return Designing() ? FActive : FHandle != 0; }

void TFWaveComponent::SetActive(bool Value) {
  if (Value != Active() && !Designing() && !Reading()) {
    if (Value)
      Open();
    else
      Close();
  }
  FActive = Value;
}

void TFWaveComponent::Loaded() {
  TFAudio::Loaded();
  SetActive(FActive);
}

int32_t TFWaveComponent::DeviceCount() const { return static_cast<int32_t>(FFamily.NumDevs()); }

std::string TFWaveComponent::DeviceName(int32_t Device) const {
  std::string name;
  Check(FFamily.DeviceName(Device, name));
  return name;
}

std::string TFWaveComponent::FullDeviceName(int32_t Device) const {
  std::string name = FFamily.FullName(Device);
  return name.empty() ? DeviceName(Device) : name;
}

std::string TFWaveComponent::NativeError() const { return FFamily.NativeError(FHandle); }

TWaveXrunStats TFWaveComponent::XrunStats() const {
  TWaveXrunStats stats{};
  if (FHandle == 0 || FFamily.XrunStats(FHandle, &stats) != MMSYSERR_NOERROR) return {};
  return stats;
}

void TFWaveComponent::Check(MMRESULT Code) const { CheckDeviceResult(FFamily.ErrorText, Code); }

std::string TFWaveComponent::GetErrorText(MMRESULT Code) const { return DeviceErrorText(FFamily.ErrorText, Code); }

void TFWaveComponent::CheckOpened() const {
  if (!Active()) RaiseAudioError(0, FFamily.ClosedMessage);
}

void TFWaveComponent::CheckClosed() const {
  if (Active()) RaiseAudioError(0, FFamily.OpenedMessage);
}

void TFWaveComponent::Open() {
  CheckClosed();
  ClearHeaders();
  StartThread();
  Check(FFamily.Open(&FHandle, FDevice, FDataFormat->WaveFormat(), static_cast<uintptr_t>(FThread->Event()),
                     reinterpret_cast<uintptr_t>(this), CALLBACK_EVENT));
  AfterOpen();
}

void TFWaveComponent::Close() {
  if (Designing() || !Active()) return;
  const THandingBack handingBack(*this);
  ++FResets;
  std::exception_ptr failure;
  RunStep(failure, [this] { ReturnAll(); });
  if (failure) {
    // The device may still hold buffers that its owner is about to free: ask it once more to let
    // them go, and hand back what it has finished (a lost device finishes them all).
    FFamily.Reset(FHandle);
    RunStep(failure, [this] { ProcessDone(false); });
  }
  RunStep(failure, [this] { UnprepareHeaders(); });
  RunStep(failure, [this] {
    const MMRESULT closed = FFamily.Close(FHandle);
    // A refused close would leave the device taken until the process ends: have it let go of
    // any buffer and ask once more. The first refusal is still what the caller hears.
    if (closed != MMSYSERR_NOERROR) {
      FFamily.Reset(FHandle);
      FFamily.Close(FHandle);
    }
    Check(closed);
  });
  FHandle = 0;
  RunStep(failure, [this] { StopThread(); });
  if (failure) std::rethrow_exception(failure);
}

void TFWaveComponent::ReturnAll() {
  CheckOpened();
  const THandingBack handingBack(*this);
  ++FResets;
  Check(FFamily.Reset(FHandle));
  ProcessDone(false);
  ClearHeaders();
}

void TFWaveComponent::QueueBuffers() {
  while (Active() && FHandingBack == 0 && !RingFull() && FOnBufferNeeded) {
    void* buffer = nullptr;
    uint32_t size = 0;
    const uint32_t resets = FResets;
    FOnBufferNeeded(this, buffer, size);
    if (buffer == nullptr || size == 0) return;
    if (resets != FResets || FHandingBack > 0 || !Active() || RingFull()) {
      // The handler stopped, reset or closed the component (or a pass it ran filled the ring):
      // the buffer is not submitted and goes back at once.
      GiveBack(buffer, size);
      return;
    }
    QueueBuffer(*PushHeader(), buffer, size);
  }
}

void TFWaveComponent::QueueBuffer(WAVEHDR& Header, void* Buffer, uint32_t Size) {
  Header = WAVEHDR{};
  Header.lpData = static_cast<decltype(Header.lpData)>(Buffer);
  Header.dwBufferLength = Size;
  MMRESULT result = FFamily.Prepare(FHandle, &Header, sizeof(WAVEHDR));
  if (result == MMSYSERR_NOERROR) {
    result = FFamily.Submit(FHandle, &Header, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) FFamily.Unprepare(FHandle, &Header, sizeof(WAVEHDR));
  }
  if (result != MMSYSERR_NOERROR) {
    // The device never took the buffer: the slot is free again.
    Header = WAVEHDR{};
    UndoPush();
    Check(result);
  }
}

void TFWaveComponent::GiveBack(void* Buffer, uint32_t Size) {
  if (FOnBufferReleased) FOnBufferReleased(this, Buffer, FFamily.ReportsRecorded ? 0 : Size);
}

void TFWaveComponent::ProcessDone(bool Refill) {
  const uint32_t resets = FResets;
  while (WAVEHDR* header = PeekHeader()) {
    if ((LoadAcquire(header->dwFlags) & WHDR_DONE) == 0) break;
    PopHeader();
    const MMRESULT unprepared = FFamily.Unprepare(FHandle, header, sizeof(WAVEHDR));
    header->dwFlags = 0;
    // The device is done with the buffer whatever the unprepare said: it goes back first.
    void* const buffer = header->lpData;
    const uint32_t size = FFamily.ReportsRecorded ? LoadAcquire(header->dwBytesRecorded) : header->dwBufferLength;
    if (FOnBufferReleased) FOnBufferReleased(this, buffer, size);
    Check(unprepared);
  }
  // A handler that stopped, reset or closed the component meant the queueing to end.
  if (Refill && resets == FResets) QueueBuffers();
}

void TFWaveComponent::UnprepareHeaders() {
  std::exception_ptr failure;
  for (WAVEHDR& header : FHeaders)
    if ((LoadAcquire(header.dwFlags) & WHDR_PREPARED) != 0)
      RunStep(failure, [&] { Check(FFamily.Unprepare(FHandle, &header, sizeof(WAVEHDR))); });
  ClearHeaders();
  if (failure) std::rethrow_exception(failure);
}

bool TFWaveComponent::Position(uint32_t WType, MMTIME& Time) {
  CheckOpened();
  Time = MMTIME{};
  Time.wType = WType;
  Check(FFamily.GetPosition(FHandle, &Time, sizeof(MMTIME)));
  return Time.wType == WType;
}

uint32_t TFWaveComponent::PositionInBytes() {
  MMTIME t;
  return Position(TIME_BYTES, t) ? t.u.cb : 0;
}

uint32_t TFWaveComponent::PositionInMilliSeconds() {
  MMTIME t;
  return Position(TIME_MS, t) ? t.u.ms : 0;
}

uint32_t TFWaveComponent::PositionInSamples() {
  MMTIME t;
  return Position(TIME_SAMPLES, t) ? t.u.sample : 0;
}

uint32_t TFWaveComponent::PositionInTicks() {
  MMTIME t;
  return Position(TIME_TICKS, t) ? t.u.ticks : 0;
}

uint32_t TFWaveComponent::PositionInMidiTime() {
  MMTIME t;
  return Position(TIME_MIDI, t) ? t.u.midi.songptrpos : 0;
}

void TFWaveComponent::PositionInSmpte(uint8_t& Hours, uint8_t& Minutes, uint8_t& Seconds, uint8_t& Frames,
                                      uint8_t& FramesPerSeconds) {
  MMTIME t;
  const bool same = Position(TIME_SMPTE, t);
  Hours = same ? t.u.smpte.hour : 0;
  Minutes = same ? t.u.smpte.min : 0;
  Seconds = same ? t.u.smpte.sec : 0;
  Frames = same ? t.u.smpte.frame : 0;
  FramesPerSeconds = same ? t.u.smpte.fps : 0;
}

TWavePosition TFWaveComponent::Position64() {
  CheckOpened();
  TWavePosition position;
  const MMRESULT r = FFamily.GetPosition64(FHandle, &position);
  if (r != MMSYSERR_NOTSUPPORTED) {
    Check(r);
    return position;
  }
  MMTIME t;
  position.Frames = Position(TIME_SAMPLES, t) ? t.u.sample : 0;
  position.Bytes = Position(TIME_BYTES, t) ? t.u.cb : 0;
  return position;
}

uint64_t TFWaveComponent::PositionInSamples64() { return Position64().Frames; }

uint64_t TFWaveComponent::PositionInBytes64() { return Position64().Bytes; }

TWaveLatency TFWaveComponent::DeviceLatency() const {
  TWaveLatency latency;
  if (FHandle == 0 || FFamily.GetLatency(FHandle, &latency) != MMSYSERR_NOERROR) return {};
  return latency;
}

void TFWaveComponent::WriteProperties(TPropertyList& List, const std::string& Prefix) const {
  TFAudio::WriteProperties(List, Prefix);
  if (Active()) List.emplace_back(Prefix + "Active", BoolToStored(true));
  if (FDevice != -1) List.emplace_back(Prefix + "Device", IntToStored(FDevice));
}

bool TFWaveComponent::ReadProperty(const std::string& Name, const std::string& Value) {
  if (Name == "Active") {
    SetActive(StoredToBool(Name, Value));
  } else if (Name == "Device") {
    SetDevice(static_cast<int32_t>(StoredToInt(Name, Value, INT32_MIN, INT32_MAX)));
  } else {
    return TFAudio::ReadProperty(Name, Value);
  }
  return true;
}

}  // namespace tonvale
