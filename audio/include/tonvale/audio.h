// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Tonvale audio components: errors, the component base with its worker, the PCM data format,
/// the buffer events, the player and the recorder with their capability objects, and the PCM WAV
/// file routines.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tonvale/platform/classes.h"
#include "tonvale/platform/exception.h"
#include "tonvale/platform/filestream.h"
#include "tonvale/platform/kernel.h"
#include "tonvale/platform/thread.h"
#include "tonvale/waveform.h"
#include "tonvale/platform/export.h"

namespace tonvale {

// ---- Errors -------------------------------------------------------------------------------

/// The one error class of the components: the message and a result code.
class TONVALE_API EAudioError : public Exception {
 public:
  /// An error with the message Msg and the code AErrorCode.
  EAudioError(int32_t AErrorCode, const std::string& Msg) : Exception(Msg), ErrorCode(AErrorCode) {}
  /// The device's result code, the system's error code, or 0 for misuse and a rejected WAV file.
  int32_t ErrorCode;
};

/// Raises EAudioError(ErrorCode, Msg).
[[noreturn]] TONVALE_API void RaiseAudioError(int32_t ErrorCode, const std::string& Msg);
/// Raises "Unknown error N." with Code unless it is 0.
TONVALE_API void CheckError(uint32_t Code);
/// When Success is false and the thread's last error is not 0: resets the last error and raises
/// it with the system's text.
TONVALE_API void CheckOS(bool Success);

/// The device-result check shared by the player and the recorder: Query is their family's
/// error-text function (waveOutGetErrorTextW or waveInGetErrorTextW).
using TErrorTextQuery = MMRESULT (*)(MMRESULT Error, char16_t* Text, uint32_t TextSize);
/// A failed text query is checked in turn, at most this many levels deep; at the bound the check
/// raises "Unknown error N." with the innermost code.
constexpr int MaxErrorTextNesting = 8;
/// Raises EAudioError with Code and the device's text for it (from Query), or "Unknown error N."
/// when there is none; nothing for 0.
TONVALE_API void CheckDeviceResult(TErrorTextQuery Query, uint32_t Code);
/// The device's text for Code (from Query), or "Unknown error N." when there is none.
TONVALE_API std::string DeviceErrorText(TErrorTextQuery Query, uint32_t Code);

// ---- Data format and events ---------------------------------------------------------------

/// What a sample is: a signed or (8 bits) unsigned integer, or a 32-bit IEEE float (full scale
/// -1 .. 1).
enum TSampleType : uint8_t { stInteger, stFloat };

/// The format of a component: integer PCM by default, or float; block align and byte rate follow
/// from the three sizes, the format tag from SampleType.
class TONVALE_API TDataFormat : public TPersistent {
 public:
  /// 2 channels, 8000 samples per second, 16 bits per sample.
  TDataFormat();
  ///@{
  /// Channels (stored; default 2).
  uint16_t Channels() const { return FWaveFormat.nChannels; }
  void SetChannels(uint16_t Value);
  ///@}
  ///@{
  /// Samples per second (stored; default 8000).
  uint32_t SamplesPerSecond() const { return FWaveFormat.nSamplesPerSec; }
  void SetSamplesPerSecond(uint32_t Value);
  ///@}
  ///@{
  /// Bits per sample (stored; default 16).
  uint16_t BitsPerSample() const { return FWaveFormat.wBitsPerSample; }
  void SetBitsPerSample(uint16_t Value);
  ///@}
  ///@{
  /// The sample type (stored; default stInteger): the record's tag is WAVE_FORMAT_PCM for
  /// stInteger and WAVE_FORMAT_IEEE_FLOAT for stFloat, which devices take with 32 bits only.
  TSampleType SampleType() const { return FSampleType; }
  void SetSampleType(TSampleType Value);
  ///@}
  ///@{
  /// The record itself, which the components pass to the device when they open it.
  WAVEFORMATEX* WaveFormat() { return &FWaveFormat; }
  const WAVEFORMATEX* WaveFormat() const { return &FWaveFormat; }
  ///@}

  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override;
  bool ReadProperty(const std::string& Name, const std::string& Value) override;

 private:
  void Update();
  WAVEFORMATEX FWaveFormat{};
  TSampleType FSampleType = stInteger;
};

/// The stored name of a sample type ("stInteger", "stFloat").
TONVALE_API std::string SampleTypeName(TSampleType Type);

/// A component asks its owner for a buffer: the handler sets Buffer and Size (bytes), or leaves
/// them as they are (null, 0) to decline for now. Runs on the main thread.
using TBufferNeededEvent = std::function<void(TObject* Sender, void*& Buffer, uint32_t& Size)>;
/// A component gives a buffer back: a player with the length it was given, a recorder with the
/// bytes recorded into it. Runs on the main thread.
using TBufferReleasedEvent = std::function<void(TObject* Sender, void* Buffer, uint32_t Size)>;

// ---- Device changes -----------------------------------------------------------------------

/// What changed among the active driver's devices: the bits of a TDevicesChangedEvent.
enum TDeviceChange : uint32_t {
  dcOutputList = 1,     ///< an output device was added, removed or renamed
  dcInputList = 2,      ///< an input device was added, removed or renamed
  dcDefaultOutput = 4,  ///< the output device the mapper stands for changed
  dcDefaultInput = 8,   ///< the input device the mapper stands for changed
};
/// Told that devices changed: Changes holds the TDeviceChange bits of everything that changed
/// since the last call (a burst of changes, such as the several devices of one sound card, is
/// one call). Runs on the main thread.
using TDevicesChangedEvent = std::function<void(uint32_t Changes)>;
/// Sets the one handler of the device changes of the active driver (empty: none, and nothing is
/// followed for it any more). Main thread only. The handler runs on the main thread, from
/// CheckSynchronize like every other event, never from within this call; it may read the lists
/// (waveOutGetNumDevs, waveOutGetDeviceName, waveOutGetMappedDeviceName, ...) and may set another
/// handler. A new active driver (SetActiveWaveDriver) is told as a change of everything. An
/// exception the handler raises is dropped with that call.
TONVALE_API void SetDevicesChangedHandler(TDevicesChangedEvent Handler);

// ---- Component base -----------------------------------------------------------------------

class TFAudio;

/// The worker of an open component: waits on its event and has the component's completion pass
/// run on the main thread for every wake-up.
class TONVALE_API TAudioThread : public TThread {
 public:
  /// The worker of Audio, started at once with the highest priority and an event of its own.
  explicit TAudioThread(TFAudio* Audio);
  /// Waits for the thread to end and frees the event.
  ~TAudioThread() override;
  /// Sets the terminated flag, then signals the event.
  void Stop();
  /// The event the device signals when a buffer is done.
  HANDLE Event() const { return FEvent.load(std::memory_order_acquire); }

 protected:
  /// Waits on the event and has the completion pass run on the main thread, until terminated.
  void Execute() override;
  /// Signals the event, so that a waiting worker sees the flag.
  void TerminatedSet() override;

 private:
  void AllocateEvent();
  void FreeEvent();
  TFAudio* FAudio;
  std::atomic<HANDLE> FEvent{0};
};

/// The base of the player and the recorder: the data format, the worker thread and the ring of
/// two device headers.
class TONVALE_API TFAudio : public TComponent {
 public:
  /// Before the component goes, queued passes for it are removed (their worker released) and a
  /// worker left by a failed open is stopped.
  ~TFAudio() override;

  ///@{
  /// The components' version text; a write is accepted and ignored.
  std::string About() const;
  void SetAbout(const std::string& Value);
  ///@}
  ///@{
  /// The component's format, which it owns; a write is accepted and ignored (set the format's
  /// properties instead).
  TDataFormat* DataFormat() const { return FDataFormat; }
  void SetDataFormat(TDataFormat* Value);
  ///@}

  /// The pass the worker has run on the main thread: ProcessDone(true).
  void SyncProcessDone();

  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override;
  bool ReadProperty(const std::string& Name, const std::string& Value) override;

 protected:
  /// A component owned by AOwner.
  explicit TFAudio(TComponent* AOwner);

  /// Starts the worker unless it runs; raises EAudioError(0, "Can't create thread") when it cannot.
  void StartThread();
  /// Tells the worker to end and hands it to the reaper; nothing when there is none.
  void StopThread();
  /// Gives back completed buffers from the head of the ring, then refills when Refill is true.
  virtual void ProcessDone(bool Refill) = 0;

  /// Zeroes both headers and empties the ring.
  void ClearHeaders();
  /// Empties the ring; the headers stay as they are.
  void ResetRing();
  /// The ring's size: 2.
  int32_t HeaderCount() const { return 2; }
  /// True when no header is in the ring.
  bool RingEmpty() const { return FHeadersSize == 0; }
  /// True when both headers are in the ring.
  bool RingFull() const { return FHeadersSize == HeaderCount(); }
  /// Takes the next free header into the ring; nullptr when it is full.
  WAVEHDR* PushHeader();
  /// Gives the header taken last back to the free ones.
  void UndoPush();
  /// Removes the oldest header from the ring and returns it; nullptr when it is empty.
  WAVEHDR* PopHeader();
  /// The oldest header in the ring, or nullptr.
  WAVEHDR* PeekHeader();

  TDataFormat* FDataFormat = nullptr;  ///< the format (owned)
  WAVEHDR FHeaders[2]{};               ///< the ring's two headers
  int32_t FHeadersStart = 0;           ///< the oldest header in the ring
  int32_t FHeadersSize = 0;            ///< headers in the ring: 0 to 2
  TAudioThread* FThread = nullptr;     ///< the worker while open

  friend class TAudioThread;
};

// ---- Player and recorder ----------------------------------------------------------------

/// What differs between the output and the input family of waveform calls (wave_family.h, in
/// the library's sources); the player and the recorder share everything else.
struct TWaveFamily;

/// The device side that the player and the recorder share: the stored and actual Active state,
/// the device number and handle, the buffer events, the result checks, queueing into the ring,
/// the completion pass and the position queries. Everything runs on the main thread.
///
/// Latency. The length of the buffers the owner lends is the latency the drivers aim for: the
/// first buffer lent sets the device's period (ALSA: a period of that many frames, four to the
/// device's buffer, where the device takes it and it is shorter than the driver's own choice of
/// an eighth of a second; PipeWire: the node asks the graph for a quantum of that length, at most
/// its own 40 ms, and the graph runs the smallest quantum its nodes ask for, within the server's
/// limits, rounded down to a power of two). DeviceLatency says what the device chose. With
/// buffers of B frames, a period (or quantum) of P and a device buffer of D (BufferFrames):
/// - a player's sample lent now is heard after at most the buffer queued before it (B), its own
///   place in its buffer (up to B) and what the device holds (D for ALSA; about one quantum plus
///   the delay the server reports for PipeWire): at most 2B + D;
/// - a recorder's sample reaches OnBufferReleased once its buffer is full: at most B after it was
///   captured, plus up to a period for the device to hand it over, and the main thread's pass.
/// The ring keeps two buffers with the device, so the owner has one buffer's length (B) to hand
/// in the next: a handler or main thread late by more than that underruns (player) or leaves the
/// frames to the driver's slack (recorder). A buffer shorter than half the period cannot keep a
/// device fed; the server's smallest quantum bounds PipeWire's (1024 frames on many systems).
class TONVALE_API TFWaveComponent : public TFAudio {
 public:
  /// Drops the passes still queued for the component and frees the data format (the player's
  /// and the recorder's destructors have closed the device before).
  ~TFWaveComponent() override;

  /// Not in design mode: true exactly while a device is open. In design mode: the stored value.
  bool Active() const;
  /// Opens or closes as needed (not in design mode or while being read), then stores the value;
  /// a failed Open or Close leaves the stored value as it was.
  void SetActive(bool Value);
  ///@{
  /// The device number used by the next Open: -1 (the default) is the mapper, 0 to
  /// DeviceCount() - 1 a device. Stored. The library's drivers, tonvale-cli and the window call
  /// the mapper WAVE_MAPPER_NAME ("Mapper"); the virtual driver names it as its script says.
  int32_t Device() const { return FDevice; }
  void SetDevice(int32_t Value) { FDevice = Value; }
  ///@}
  /// The open device's handle; 0 while closed.
  intptr_t Handle() const { return FHandle; }
  /// Number of devices of the family; not checked (0 when there are none).
  int32_t DeviceCount() const;
  /// The product name of a device (-1: the mapper); a refused query raises the device's text.
  std::string DeviceName(int32_t Device) const;
  /// The name a user knows a device by (-1: the mapper): the driver's full name, which the
  /// record's (DeviceName, at most MAXPNAMELEN units) may cut short, read without the record;
  /// else, where the driver gives none, the record's. A device that is not there (out of range,
  /// or gone since it was counted) raises the record query's text, as DeviceName does.
  std::string FullDeviceName(int32_t Device) const;
  /// What the driver itself said of the device's last failure, or of the last failed Open while
  /// closed (errno and the system's words, "PipeWire: Host is down (...)"); empty when it said
  /// nothing. A tool shows it under the error's text.
  std::string NativeError() const;
  /// The device's overruns (recorder) or underruns (player) since it was opened, with their
  /// length; zeros while closed or when the device does not answer.
  TWaveXrunStats XrunStats() const;

  ///@{
  /// The event through which the component asks its owner for each buffer (empty: none asked).
  const TBufferNeededEvent& OnBufferNeeded() const { return FOnBufferNeeded; }
  void SetOnBufferNeeded(TBufferNeededEvent Value) { FOnBufferNeeded = std::move(Value); }
  ///@}
  ///@{
  /// The event through which the component gives each buffer back.
  const TBufferReleasedEvent& OnBufferReleased() const { return FOnBufferReleased; }
  void SetOnBufferReleased(TBufferReleasedEvent Value) { FOnBufferReleased = std::move(Value); }
  ///@}

  /// Opens the device with DataFormat and the worker's event; raises when already open.
  void Open();
  /// Gives every buffer back, closes the device and stops the worker. Always ends closed: a step
  /// that fails does not keep the later ones from running, and the first error is raised last.
  /// Does nothing on a closed component or in design mode.
  void Close();

  ///@{
  /// The device position in one time format; 0 when the device answers in another. Raises the
  /// misuse error while closed and the device's error when the query fails.
  uint32_t PositionInBytes();
  uint32_t PositionInMilliSeconds();
  uint32_t PositionInSamples();
  uint32_t PositionInTicks();
  uint32_t PositionInMidiTime();
  ///@}
  /// The device position as SMPTE time; all 0 when the device answers in another format.
  void PositionInSmpte(uint8_t& Hours, uint8_t& Minutes, uint8_t& Seconds, uint8_t& Frames,
                       uint8_t& FramesPerSeconds);
  ///@{
  /// The device position counted in 64 bits, which does not wrap: samples (of every channel)
  /// and bytes since the device was opened or reset. PositionInSamples and PositionInBytes are
  /// their low 32 bits and wrap (PositionInBytes after 4 GiB: about 6.2 hours at 48000 Hz,
  /// 16-bit stereo). From a driver that keeps no 64-bit count, the 32-bit position. Raises as
  /// the others.
  uint64_t PositionInSamples64();
  uint64_t PositionInBytes64();
  ///@}
  /// The period and the device buffering the open device runs with, in samples (TWaveLatency);
  /// zeros while closed or when the driver does not say.
  TWaveLatency DeviceLatency() const;

  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override;
  bool ReadProperty(const std::string& Name, const std::string& Value) override;

 protected:
  /// A component owned by AOwner on the calls of Family.
  TFWaveComponent(TComponent* AOwner, const TWaveFamily& Family);
  /// Applies the stored Active value once the stored properties are read.
  void Loaded() override;

  /// Raises the device's error for a nonzero result Code.
  void Check(MMRESULT Code) const;
  /// The device's text for Code, or "Unknown error N.".
  std::string GetErrorText(MMRESULT Code) const;
  /// Raises the family's misuse error unless a device is open.
  void CheckOpened() const;
  /// Raises the family's misuse error while a device is open.
  void CheckClosed() const;

  /// Close for a destructor, which runs it while the component is still whole (the handlers
  /// may see it): an error is contained, since Close ends closed whatever failed.
  void CloseContained() noexcept;
  /// Runs after the device opened (the player sets its volume here).
  virtual void AfterOpen() {}
  /// Resets the device, hands back every buffer in submission order, and clears the ring.
  void ReturnAll();
  /// Fills the free slots while the owner supplies buffers. Nothing is queued while buffers are
  /// being handed back (Stop, Reset, Close: a handler's nested event loop runs passes then); a
  /// buffer supplied by a handler that stopped, reset or closed the component goes back at once.
  void QueueBuffers();
  /// Submits Buffer in the slot just claimed; a refusal frees the slot again and raises.
  void QueueBuffer(WAVEHDR& Header, void* Buffer, uint32_t Size);
  /// Hands a buffer that never reached the device back to the owner (a recorder reports 0 bytes).
  void GiveBack(void* Buffer, uint32_t Size);
  /// Gives back the buffers the device is done with, oldest first, then refills when Refill.
  void ProcessDone(bool Refill) override;
  /// Unprepares every prepared header (all of them, even after one fails), then clears the ring.
  void UnprepareHeaders();
  /// Asks the position in WType; false when the device answered in another format.
  bool Position(uint32_t WType, MMTIME& Time);
  /// The 64-bit position, or the 32-bit one where the driver keeps none.
  TWavePosition Position64();

  /// Marks the time buffers are being handed back, for as long as it lives (nestable).
  class THandingBack {
   public:
    /// Begins the time for Component.
    explicit THandingBack(TFWaveComponent& Component) : FComponent(Component) { ++FComponent.FHandingBack; }
    /// Ends it.
    ~THandingBack() { --FComponent.FHandingBack; }
    THandingBack(const THandingBack&) = delete;
    THandingBack& operator=(const THandingBack&) = delete;

   private:
    TFWaveComponent& FComponent;
  };

  const TWaveFamily& FFamily;  ///< the calls of the player's or the recorder's family
  int FHandingBack = 0;  ///< > 0 while Stop, Reset or Close hands buffers back
  uint32_t FResets = 0;  ///< counts the ring's clearings by Stop, Reset and Close
  bool FActive = false;                    ///< the stored Active value
  int32_t FDevice = -1;                    ///< the device number
  intptr_t FHandle = 0;                    ///< the open device, 0 while closed
  TBufferNeededEvent FOnBufferNeeded;      ///< OnBufferNeeded
  TBufferReleasedEvent FOnBufferReleased;  ///< OnBufferReleased
};

// ---- Device capabilities ------------------------------------------------------------------

/// The 20 standard PCM formats; member i is bit i of a capability record's dwFormats.
enum TFormat : uint8_t {
  fo11kHz8bitMono, fo11kHz8bitStereo, fo11kHz16bitMono, fo11kHz16bitStereo,
  fo22kHz8bitMono, fo22kHz8bitStereo, fo22kHz16bitMono, fo22kHz16bitStereo,
  fo44kHz8bitMono, fo44kHz8bitStereo, fo44kHz16bitMono, fo44kHz16bitStereo,
  fo48kHz8bitMono, fo48kHz8bitStereo, fo48kHz16bitMono, fo48kHz16bitStereo,
  fo96kHz8bitMono, fo96kHz8bitStereo, fo96kHz16bitMono, fo96kHz16bitStereo
};
/// Optional output features; member i is bit i of dwSupport.
enum TSupport : uint8_t {
  suPitchControl, suPlaybackRateControl, suVolumeControl, suSeparateVolumes, suSynchronous,
  suAccurateSamplePosition, suDirectSound
};

/// A set of an enumeration's members as a bit set: bit i stands for member i.
template <typename E, int N>
class TEnumSet {
 public:
  static constexpr int Size = N;  ///< the number of members of E
  /// The empty set.
  constexpr TEnumSet() = default;
  /// The set of Members.
  constexpr TEnumSet(std::initializer_list<E> Members) {
    for (E m : Members) Include(m);
  }
  /// The set whose bits are Bits; bits beyond the N members are dropped.
  static constexpr TEnumSet FromBits(uint32_t Bits) {
    TEnumSet s;
    s.FBits = Bits & ((uint64_t{1} << N) - 1);
    return s;
  }
  /// True when Member is in the set.
  constexpr bool Contains(E Member) const { return (FBits >> static_cast<int>(Member) & 1u) != 0; }
  /// Adds Member.
  constexpr void Include(E Member) { FBits |= 1u << static_cast<int>(Member); }
  /// Removes Member.
  constexpr void Exclude(E Member) { FBits &= ~(1u << static_cast<int>(Member)); }
  /// True when the set has no member.
  constexpr bool Empty() const { return FBits == 0; }
  /// The set as bits: bit i for member i.
  constexpr uint32_t Bits() const { return FBits; }
  /// The number of members in the set.
  constexpr int Count() const { return __builtin_popcount(FBits); }
  /// True when both sets have the same members.
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  uint32_t FBits = 0;
};
using TFormats = TEnumSet<TFormat, 20>;   ///< a set of standard formats
using TSupports = TEnumSet<TSupport, 7>;  ///< a set of optional output features

/// The formats of a dwFormats mask (WAVE_FORMAT_ bits).
TONVALE_API TFormats MaskToFormats(uint32_t Mask);
/// The features of a dwSupport mask (WAVECAPS_ bits).
TONVALE_API TSupports MaskToSupports(uint32_t Mask);
/// The display name of a format ("fo44kHz16bitStereo").
TONVALE_API std::string FormatName(TFormat Format);
/// The display name of a feature ("suVolumeControl").
TONVALE_API std::string SupportName(TSupport Support);
/// A format in words a person reads ("44.1 kHz 16-bit stereo"); empty for no member.
TONVALE_API std::string FormatWords(TFormat Format);
/// A rate in words: "44.1 kHz", "8 kHz", "500 Hz".
TONVALE_API std::string RateWords(uint32_t SamplesPerSecond);
/// What a device takes natively, in words ("8 kHz to 192 kHz; 16-bit, 24-bit, 32-bit, float; 1 to
/// 8 channels"); empty when nothing is known (MaxRate 0).
TONVALE_API std::string NativeRangesWords(const TWaveNativeRanges& Ranges);

/// A capability record of either family, as the capability objects read it.
struct TWaveCapsRecord {
  uint16_t Mid = 0;            ///< manufacturer id
  uint16_t Pid = 0;            ///< product id
  uint32_t DriverVersion = 0;  ///< major in the high byte, minor in the low
  std::string ProductName;     ///< product name, UTF-8
  uint32_t Formats = 0;        ///< WAVE_FORMAT_ bits
  uint16_t Channels = 0;       ///< channels
  uint32_t Support = 0;        ///< WAVECAPS_ bits (output only)
};

/// The device that its owner's Device names now, queried afresh on every read; a failed query
/// raises "Unknown error N.". Writes are accepted and ignored.
class TONVALE_API TWaveCapabilities : public TPersistent {
 public:
  ///@{
  /// The low 8 bits of the manufacturer id.
  uint16_t Manufacturer() const;
  void SetManufacturer(uint16_t) {}
  ///@}
  ///@{
  /// The low 8 bits of the product id.
  uint16_t Product() const;
  void SetProduct(uint16_t) {}
  ///@}
  ///@{
  /// The product name.
  std::string ProductName() const;
  void SetProductName(const std::string&) {}
  ///@}
  ///@{
  /// The driver's major version.
  uint8_t DriverMajorVersion() const;
  void SetDriverMajorVersion(uint8_t) {}
  ///@}
  ///@{
  /// The driver's minor version.
  uint8_t DriverMinorVersion() const;
  void SetDriverMinorVersion(uint8_t) {}
  ///@}
  ///@{
  /// The standard formats the device takes.
  TFormats Formats() const;
  void SetFormats(TFormats) {}
  ///@}
  ///@{
  /// The device's channels.
  uint16_t Channels() const;
  void SetChannels(uint16_t) {}
  ///@}
  /// The native rates, sample kinds and channel counts the driver knows of the device, which go
  /// beyond the standard formats; all 0 when it knows none. Raises as the other reads.
  TWaveNativeRanges NativeRanges() const;

 protected:
  /// The capabilities of Owner's device.
  explicit TWaveCapabilities(const TFWaveComponent* Owner) : FOwner(Owner) {}
  /// Queries the record of the device the owner names now.
  virtual TWaveCapsRecord Read() const = 0;
  /// Queries the native ranges of the device the owner names now (MMSYSERR_NOTSUPPORTED: none).
  virtual MMRESULT ReadRanges(TWaveNativeRanges& Ranges) const = 0;
  const TFWaveComponent* FOwner;  ///< the component whose device is described
};

class TFPlayer;
class TFRecorder;

/// The capabilities of a player's output device (waveOutGetDevCapsW).
class TONVALE_API TPlayerCapabilities : public TWaveCapabilities {
 public:
  /// The capabilities of Player's device.
  explicit TPlayerCapabilities(TFPlayer* Player);
  ///@{
  /// The optional features the device supports.
  TSupports Supports() const;
  void SetSupports(TSupports) {}
  ///@}

 protected:
  /// The output device's record.
  TWaveCapsRecord Read() const override;
  /// The output device's native ranges.
  MMRESULT ReadRanges(TWaveNativeRanges& Ranges) const override;
};

/// The capabilities of a recorder's input device (waveInGetDevCapsW).
class TONVALE_API TRecorderCapabilities : public TWaveCapabilities {
 public:
  /// The capabilities of Recorder's device.
  explicit TRecorderCapabilities(TFRecorder* Recorder);

 protected:
  /// The input device's record.
  TWaveCapsRecord Read() const override;
  /// The input device's native ranges.
  MMRESULT ReadRanges(TWaveNativeRanges& Ranges) const override;
};

/// Plays the buffers its owner supplies through OnBufferNeeded and hands each back through
/// OnBufferReleased, with the length supplied, once the device has played it.
class TONVALE_API TFPlayer : public TFWaveComponent {
 public:
  /// A closed player owned by AOwner, on the mapper, with the default format.
  explicit TFPlayer(TComponent* AOwner = nullptr);
  /// Closes the device (every buffer comes back), then frees the capability object.
  ~TFPlayer() override;

  ///@{
  /// The output device's capabilities, which the player owns; a write is accepted and ignored.
  TPlayerCapabilities* Capabilities() const { return FCapabilities; }
  void SetCapabilities(TPlayerCapabilities*) {}
  ///@}

  /// Queues buffers from OnBufferNeeded.
  void Play();
  /// Resets the device and hands every buffer back; the device stays open.
  void Stop();
  /// Pauses playing; the buffers stay queued.
  void Pause();
  /// Resumes playing after Pause.
  void Resume();
  /// Ends a loop being played.
  void BreakLoop();

  ///@{
  /// Left channel in the low 16 bits, right in the high 16. Closed or in design mode: the stored
  /// volumes (a write is then ignored); open: the device's.
  uint32_t Volume();
  void SetVolume(uint32_t Value);
  ///@}
  ///@{
  /// The left channel's volume, 0 to 65535, or -1: not set (full scale at the next Open). Stored.
  int32_t VolumeLeft();
  void SetVolumeLeft(int32_t Value);
  ///@}
  ///@{
  /// The right channel's volume, 0 to 65535, or -1: not set (full scale at the next Open). Stored.
  int32_t VolumeRight();
  void SetVolumeRight(int32_t Value);
  ///@}
  ///@{
  /// The open device's pitch multiplier, 16.16 fixed point.
  uint32_t PitchValue();
  void SetPitchValue(uint32_t Value);
  ///@}
  ///@{
  /// The open device's pitch multiplier (1.0: unchanged); a write rounds half to even.
  double Pitch();
  void SetPitch(double Value);
  ///@}
  ///@{
  /// The open device's playback rate multiplier, 16.16 fixed point.
  uint32_t PlaybackRateValue();
  void SetPlaybackRateValue(uint32_t Value);
  ///@}
  ///@{
  /// The open device's playback rate multiplier (1.0: unchanged); a write rounds half to even.
  double PlaybackRate();
  void SetPlaybackRate(double Value);
  ///@}

  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override;
  bool ReadProperty(const std::string& Name, const std::string& Value) override;

 protected:
  /// Sets the stored volumes on the device just opened.
  void AfterOpen() override;

 private:
  uint32_t StoredVolume() const;
  /// A 16.16 multiplier (pitch, rate) of the open device.
  uint32_t ReadMultiplier(MMRESULT (*Get)(HWAVEOUT, uint32_t*));
  void WriteMultiplier(MMRESULT (*Set)(HWAVEOUT, uint32_t), uint32_t Value);
  TPlayerCapabilities* FCapabilities = nullptr;
  int32_t FVolumeLeft = -1;
  int32_t FVolumeRight = -1;
};

/// Records into the buffers its owner supplies through OnBufferNeeded and hands each back through
/// OnBufferReleased with the bytes recorded into it.
class TONVALE_API TFRecorder : public TFWaveComponent {
 public:
  /// A closed recorder owned by AOwner, on the mapper, with the default format.
  explicit TFRecorder(TComponent* AOwner = nullptr);
  /// Closes the device (every buffer comes back), then frees the capability object.
  ~TFRecorder() override;

  ///@{
  /// The input device's capabilities, which the recorder owns; a write is accepted and ignored.
  TRecorderCapabilities* Capabilities() const { return FCapabilities; }
  void SetCapabilities(TRecorderCapabilities*) {}
  ///@}

  /// Starts input, then fills the free slots (again while recording: tops them up).
  void Start();
  /// Stops input and hands back the finished buffers, the partly filled one included. Buffers the
  /// device has not begun stay with it, in the ring, and come back once it has filled them after
  /// the next Start, or through Reset or Close.
  void Stop();
  /// Stops input and hands back every buffer in queue order with the bytes recorded into it.
  void Reset();

 private:
  TRecorderCapabilities* FCapabilities = nullptr;
};

// ---- PCM WAV files ------------------------------------------------------------------------

/// Raises "Unrecognized PCM wav file" (code 0) unless Condition holds.
TONVALE_API void CheckWave(bool Condition);
/// Writes Data as the PCM WAV file FileName with the format given. The bytes go to a new file
/// beside the old one, which replaces it only once every byte is on the disk: a failed save
/// leaves the old file as it was. Errors: EFCreateError, the write error, and EAudioError(0,
/// "Data too large for a PCM wav file") past MaxWaveDataSize.
TONVALE_API void SaveWave(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              const std::vector<uint8_t>& Data);
/// Reads the PCM WAV file FileName whole: its format into the three numbers and its data into
/// Data. Errors: EFOpenError, the read error, and for a file that is no PCM WAV file an EAudioError
/// with code 0 whose text begins "Unrecognized PCM wav file" (the outputs are left as they were).
TONVALE_API void LoadWave(const std::string& FileName, uint32_t& SamplesPerSecond, uint16_t& BitsPerSample, uint16_t& Channels,
              std::vector<uint8_t>& Data);

// ---- PCM WAV files written piece by piece, and their repair --------------------------------

/// The most data a PCM WAV file can hold: its RIFF size, data + 36, must fit 32 bits.
constexpr uint64_t MaxWaveDataSize = 0xFFFFFFFFull - 36;

/// Writes a PCM (or 32-bit float) WAV file in pieces, as a recording arrives. The file is valid after every piece:
/// each Append writes the data, then puts the two sizes of the header right (both in one small
/// positioned write), so a program killed at any moment leaves a file that holds every byte
/// appended before and that other readers accept. LoadWave accepts a PCM one too, unless the kill
/// fell between a piece and its header update; RepairWave then makes it whole. The header of a PCM
/// file is SaveWave's, byte for byte.
///
/// Errors: a file that cannot be created raises EFCreateError; a piece that cannot be written
/// (disk full, file size limit, an I/O error, the file removed under its name: that is looked for
/// about once a second, so it shows within a second of appending) raises
/// EWriteStreamError naming the path and the system's reason, and the file is put back as it was
/// before that piece, so every earlier byte stays readable; a later Append may try again. Growing
/// past MaxWaveDataSize raises EAudioError(0, "Data too large for a PCM wav file") and writes
/// nothing. One thread at a time.
///
/// A writer on a sink writes a stream instead, front to back, for output that cannot seek (a
/// pipe, a socket): the header at once, then each piece as it is appended, nothing ever
/// rewritten. Its sizes are the data size given where it is known and fits; otherwise both are
/// 0xFFFFFFFF, which readers of a stream take as "to the end of the stream" and TWaveReader also
/// in a file the stream was kept in. A given size is kept: appending past it raises EAudioError(0,
/// "More data than the wav stream's header gives") and writes nothing. The sink's errors pass
/// through Append as they are.
class TONVALE_API TWaveWriter {
 public:
  /// Takes Count bytes of Data, the next of the stream, or raises.
  using TSink = std::function<void(const void* Data, size_t Count)>;
  /// A stream's data size not known when it begins.
  static constexpr uint64_t UnknownSize = UINT64_MAX;

  /// Creates FileName (an existing file is replaced, as SaveWave's first step would) and writes the
  /// header of an empty recording.
  /// With SampleType stFloat the samples are 32-bit float (BitsPerSample must be 32, else
  /// EAudioError(0, "Float samples in a wav file are 32 bits") before anything is created): the
  /// header has format tag 3 and a "fact" chunk whose frame count each Append keeps right with
  /// the sizes.
  TWaveWriter(const std::string& FileName, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              TSampleType SampleType = stInteger);
  /// Writes into Stream, which must be empty; the stream stays the caller's.
  TWaveWriter(TFileStream& Stream, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              TSampleType SampleType = stInteger);
  /// Writes a stream into Sink (see the class) holding DataSize bytes of data, or as many as
  /// come when that is UnknownSize or more than a WAV file holds.
  TWaveWriter(TSink Sink, uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels,
              uint64_t DataSize = UnknownSize, TSampleType SampleType = stInteger);
  ~TWaveWriter();  ///< closes a file of its own without raising (nothing appended is lost)
  TWaveWriter(const TWaveWriter&) = delete;
  TWaveWriter& operator=(const TWaveWriter&) = delete;

  ///@{
  /// Appends Count bytes of Data (or the whole vector) and puts the header's sizes right.
  void Append(const void* Data, size_t Count);
  void Append(const std::vector<uint8_t>& Data) { Append(Data.data(), Data.size()); }
  ///@}
  /// Has what was appended put on the disk, so it survives a power failure too (a kill needs no
  /// flush). Nothing for a stream: its sink has every byte already.
  void Flush();
  /// Flushes and closes; later calls raise EAudioError(0, "The wav file is closed").
  void Close();

  /// The data bytes written so far.
  uint64_t DataSize() const { return FDataSize; }
  /// The file's name (the stream's for a writer on a stream).
  const std::string& FileName() const { return FFileName; }

 private:
  void MakeHeader(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels, TSampleType SampleType);
  void WriteHeader(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels, TSampleType SampleType);
  void PutSizes(uint64_t DataSize);
  void WriteSizes(uint64_t DataSize);
  uint64_t MaxData() const { return 0xFFFFFFFFull - (FHeaderSize - 8); }  ///< the RIFF size's bound
  void CheckName();
  void CheckOpen() const;
  void AppendToFile(const void* Data, size_t Count);
  void AppendToSink(const void* Data, size_t Count);
  std::unique_ptr<TFileStream> FOwned;
  TSink FSink;  ///< a stream's: set from construction to Close
  uint64_t FStreamLimit = UnknownSize;  ///< the data size a stream's header gives
  TFileStream* FStream = nullptr;
  std::string FFileName;
  uint64_t FDataSize = 0;
  bool FTrim = false;  ///< a failed piece could not be cut off again: retried before the next write
  bool FWatchName = false;  ///< the file system counts links, so a removed file shows
  std::chrono::steady_clock::time_point FNameChecked;  ///< when the name was last looked for
  uint8_t FHeader[58] = {};  ///< the header as it is on the disk
  size_t FHeaderSize = 0;    ///< 44 for PCM, 58 for float
  uint32_t FFrameSize = 0;   ///< float: the bytes of a frame, which the "fact" chunk counts
};

// ---- PCM WAV files read in pieces, and their header alone ----------------------------------

/// A file that the WAV reader refuses, and why. what() is the fixed "Unrecognized PCM wav file",
/// then ": " and Reason (for example "format tag 3 (float) is not PCM"). Repairable says whether
/// RepairWave could make the file readable (a recording whose header a killed recorder left
/// unfinished); only then does the text suggest it. ErrorCode is 0.
class TONVALE_API EWaveFileError : public EAudioError {
 public:
  /// The error for AReason; ARepairable: RepairWave could make the file readable.
  EWaveFileError(const std::string& AReason, bool ARepairable);
  std::string Reason;       ///< why the file is refused
  bool Repairable = false;  ///< RepairWave could make the file readable
};

/// What the header of a PCM WAV file says: its format and where its data lies.
struct TWaveInfo {
  uint32_t SamplesPerSecond = 0;  ///< samples per second
  uint16_t BitsPerSample = 0;  ///< the sample size; an extensible file's valid bits are the same
  uint16_t Channels = 0;  ///< channels
  TSampleType SampleType = stInteger;  ///< stFloat: 32-bit float samples (tag 3 or extensible)
  bool Extensible = false;     ///< the extensible format header with a PCM or float sub-format
  uint32_t ChannelMask = 0;    ///< the extensible header's speaker positions; 0 otherwise
  int64_t DataOffset = 0;      ///< where the data chunk's bytes begin
  uint64_t DataSize = 0;       ///< the data chunk's size (for a stream of unknown length: 0)
  bool SizeKnown = true;       ///< false: the header left the size open, the data runs to the end
};

/// Reads the header of FileName up to the start of its data, not the data itself: a file of any
/// length is answered at once. It accepts what TWaveReader accepts and raises what it raises.
TONVALE_API TWaveInfo ReadWaveInfo(const std::string& FileName);

/// Reads a PCM WAV file's data in pieces into the caller's buffers, for playing a file of any
/// length in constant memory. It reads every file that LoadWave reads (the same format and the same
/// data), and also:
/// - the extensible format header whose sub-format is PCM and whose valid bits equal the sample
///   size (any channel mask);
/// - 32-bit float samples: format tag 3 (a "fact" chunk is skipped like any other), or the
///   extensible header with the float sub-format (Info().SampleType says stFloat);
/// - a stream that cannot seek (a pipe, standard input as "/dev/stdin"), front to back: its "fmt "
///   chunk must come before its data, and a data size of 0, 0xFFFFFFFF or any placeholder from
///   0x7FFFF000 up, as recorders writing to a pipe leave it, means "read to the end of the stream";
/// - a file whose RIFF and data sizes are both 0xFFFFFFFF (a recorder's pipe output kept in a
///   file): its data runs to the end of the file;
/// - a file that grows while it is read (a recording in progress, written by TWaveWriter): when
///   the data read so far reaches the size the header gave, the header is asked again, so a later
///   Read returns what was appended since.
/// A data chunk that ends early (a file cut short under the reader, a stream whose writer went
/// away) gives every byte that is there; the next Read raises EWaveFileError.
///
/// The chunks are walked as LoadWave walks them, one after the other however many there are, and
/// so are found in the first 4 GiB + 7 bytes only, the most a RIFF chunk holds (no file LoadWave
/// reads is longer): a file whose "fmt " or data chunk header ends further on is refused. Chunk
/// headers are read from a buffer, so even a file of nothing but 8-byte chunks is walked in time
/// proportional to that much of it and in constant memory. A stream, on which every header costs a
/// read of its own, is also refused once 65536 chunk headers brought no "fmt " and data chunk.
///
/// Errors: EFOpenError when the file cannot be opened; EWaveFileError when it is no PCM WAV file
/// this reader reads (the reason with it); the read error for an I/O failure. One thread at a time.
class TONVALE_API TWaveReader {
 public:
  /// Opens FileName and reads its header (see the class for what it accepts and raises).
  explicit TWaveReader(const std::string& FileName);
  /// Closes the file.
  ~TWaveReader();
  TWaveReader(const TWaveReader&) = delete;
  TWaveReader& operator=(const TWaveReader&) = delete;

  /// What the header says.
  const TWaveInfo& Info() const { return FInfo; }
  /// Reads up to Count bytes of data into Buffer and returns how many it read: fewer than Count
  /// only at the end of the data (0 there; a file still growing may give more later).
  size_t Read(void* Buffer, size_t Count);
  /// Goes past up to Count bytes of data as Read would, without reading them, and returns how
  /// many: fewer than Count only at the end of the data known now (which a file still growing
  /// may extend). For a caller that maps the file (see Handle) instead of copying it: the bytes
  /// lie from Info().DataOffset + Position() as it was before the call. A file only: on a stream
  /// that cannot seek it raises EAudioError(0, "Can't skip data of a stream").
  size_t Skip(size_t Count);
  uint64_t Position() const { return FPosition; }  ///< data bytes read or skipped so far
  /// The descriptor of the open file (a HANDLE on Windows), which the reader keeps owning.
  intptr_t Handle() const;

 private:
  bool Follow();
  size_t Advance(uint8_t* Buffer, size_t Count);
  std::unique_ptr<TFileStream> FStream;
  TWaveInfo FInfo;
  uint64_t FPosition = 0;
  uint64_t FEnd = 0;           ///< the data bytes known to be there
  bool FToEnd = false;         ///< the data runs to the end of the file or stream
  bool FGrows = false;         ///< the data chunk ended the file when it was opened
  bool FCutShort = false;      ///< the data ended before FEnd: the next Read raises
};

/// What RepairWave found and did.
struct TWaveRepair {
  bool Changed = false;      ///< false: the file was valid already and was not touched
  uint64_t DataSize = 0;     ///< the data chunk's size now
  uint32_t OldRiffSize = 0;  ///< the RIFF size the header held
  uint32_t OldDataSize = 0;  ///< the data size the header held
  uint64_t Dropped = 0;      ///< bytes of an unfinished last frame cut off the end
};

/// Puts right a PCM WAV file whose header sizes do not match its length, as a recorder (of any
/// make) that was killed leaves it: the data chunk is taken to run to the end of the file, and
/// the RIFF and data sizes are rewritten to cover the whole frames present (the bytes of an
/// unfinished last frame are cut off). That is so for a data size left open (0, 0xFFFFFFFF, a
/// placeholder), one past the end of the file, and one that stops short of audio appended after
/// it. A data chunk that fits the file and is followed by chunks keeps its size, and only the
/// RIFF size is rewritten, to the file's length: whole chunks to the end, or chunks the last of
/// which is cut short (kept as it is) when one of them has an id writers put after the data
/// (LIST, id3, cue, ...) or the RIFF size says the file went on past its end. A file that
/// LoadWave accepts is left as it is. Refused,
/// with nothing changed: anything that is not RIFF/WAVE with a PCM "fmt " chunk (block align at
/// least 1) followed by a "data" chunk, a chunk before the data that runs past the end, and data
/// beyond MaxWaveDataSize. Errors: EFOpenError, the read or write error, EAudioError(0,
/// "Unrecognized PCM wav file") or EAudioError(0, "Data too large for a PCM wav file").
TONVALE_API TWaveRepair RepairWave(const std::string& FileName);

}  // namespace tonvale
