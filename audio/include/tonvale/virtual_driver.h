// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// The virtual driver: software sound devices that a test (or a user testing their own code)
/// fully controls.
///
///   auto driver = std::make_shared<tonvale::TVirtualDriver>();
///   driver->AddOutput({.Name = "Speakers"});
///   driver->AddInput({.Name = "Microphone", .Source = tonvale::VirtualPattern({1, 2, 3, 4})});
///   tonvale::SetActiveWaveDriver(driver);
///   ... open, write buffers ...
///   driver->AdvanceMs(250);              // a quarter second of audio passes, completions signalled
///   auto played = driver->Played(0);     // every byte played on output 0, volume applied
///
/// Volume. Channel 0, 2, ... get the left (low 16 bits) volume, channels 1, 3, ... the right one;
/// a sample becomes sample * v / 65535 rounded to nearest (8-bit samples around 128), so 65535
/// leaves it unchanged: the codec of <tonvale/pcm_sample.h>, which the ALSA driver uses too.
/// Loop flags (WHDR_BEGINLOOP/ENDLOOP) are not played as loops, and pitch and rate are stored
/// and read back but do not change what is played.
///
/// Devices. A scripted list per direction; device numbers are the order of AddOutput/AddInput
/// (Unplug removes a device and the later ones move down, as on a real hot-unplug). Device -1, the
/// mapper, stands for the device chosen with SetMapper (default 0); its capability record is that
/// device's with the mapper's name. With no devices the mapper does not exist (MMSYSERR_BADDEVICEID).
///
/// Clock. Manual by default: nothing plays or records until the test calls AdvanceFrames or
/// AdvanceMs. SetClockRate(f) with f > 0 makes the clock run free at f times real time (the test
/// may still advance it on top). Output devices consume submitted buffers as time passes; input
/// devices that were started fill queued buffers from their source. Time that passes while an
/// output has nothing queued (after it was fed) is an underrun, and while a started input has no
/// buffer (after it had one) an overrun, once the owner goes on with the next buffer: both are
/// counted with their length then (waveOutGetXrunStats/waveInGetXrunStats). A device that ran out
/// at the end of the owner's data (nothing more submitted before Reset, Stop or Close) has none.
///
/// Threads. The driver has one thread of its own. It consumes and fills buffers, marks them done
/// (dwBytesRecorded, then WHDR_DONE, release order) and signals the completion event, so the
/// caller's worker hand-off is real. Reset, Stop and Unplug complete buffers on the calling thread
/// and signal from it. Every member function below may be called from any thread.
///
/// Log and injections. Every waveform call made while this driver is active (or on one of its
/// handles) is logged with its arguments before it is validated, and may be made to fail. The log
/// keeps the most recent calls only (SetCallLogCapacity), so a program that polls a free-running
/// device for ever does not grow; the counts per function cover every call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tonvale/wave_driver.h"
#include "tonvale/platform/export.h"

namespace tonvale {

/// Fills Count bytes of input at Offset, the number of bytes this source has given the open
/// stream so far (0 at each open). Runs on the driver's thread, with the driver's lock held: it
/// must not call into the driver.
using TVirtualSource = std::function<void(uint64_t Offset, uint8_t* Data, uint32_t Count)>;

/// Zero bytes.
TONVALE_API TVirtualSource VirtualSilence();
/// Data once, then zero bytes.
TONVALE_API TVirtualSource VirtualBytes(std::vector<uint8_t> Data);
/// Data repeated without end (Data must not be empty).
TONVALE_API TVirtualSource VirtualPattern(std::vector<uint8_t> Data);
/// The raw bytes of a file, read now, then zero bytes. Throws std::runtime_error when the file
/// cannot be read.
TONVALE_API TVirtualSource VirtualFile(const std::string& Path);

/// A scripted device.
struct TVirtualDeviceSetup {
  std::string Name = "Virtual Device";  ///< UTF-8; the record holds at most 32 UTF-16 units of it
  uint16_t Mid = 0x00FF;             ///< manufacturer id in the record
  uint16_t Pid = 0x0001;             ///< product id in the record
  uint32_t DriverVersion = 0x0100;  ///< driver version in the record (major high byte, minor low)
  uint32_t Formats = 0x000FFFFF;  ///< WAVE_FORMAT_* mask reported in the record
  uint16_t Channels = 2;  ///< channels reported in the record
  /// Output only: which of volume, pitch and rate can be set (WAVECAPS_*). Without
  /// WAVECAPS_LRVOLUME the low 16 bits of a volume apply to every channel.
  uint32_t Support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_PITCH | WAVECAPS_PLAYBACKRATE |
                     WAVECAPS_SAMPLEACCURATE;
  /// Which formats the device accepts at open; empty accepts every format the front passes on
  /// (PCM, and 32-bit float).
  std::function<bool(const WAVEFORMATEX&)> Accepts = {};
  /// 0: positions are answered in the format asked for. Otherwise every position is answered in
  /// this wType (TIME_BYTES, ...), as some devices do.
  uint32_t PositionFormat = 0;
  /// A second open while one is open fails with MMSYSERR_ALLOCATED.
  bool Exclusive = false;
  /// Input only: where recorded bytes come from (empty: silence).
  TVirtualSource Source = {};
  /// False: Played and Recorded keep nothing of this device, so a run of any length (a test
  /// across the 4 GiB point) costs no memory; positions and counts are kept as ever.
  bool Keep = true;
  /// What waveOutGetNativeRanges/waveInGetNativeRanges answer (by default: every PCM format,
  /// which the device accepts unless Accepts says otherwise); MaxRate 0: MMSYSERR_NOTSUPPORTED.
  TWaveNativeRanges NativeRanges = {1, 0xFFFFFFFF, WAVE_SAMPLE_U8 | WAVE_SAMPLE_S16 | WAVE_SAMPLE_S24 | WAVE_SAMPLE_S32,
                                    1, 0xFFFF};
};

/// Accepts the formats of a WAVE_FORMAT_* mask only (the 20 standard rate/size/channel triples).
TONVALE_API std::function<bool(const WAVEFORMATEX&)> VirtualAcceptMask(uint32_t Formats);

/// A waveform call as logged: the function's name and its arguments in declaration order, handles
/// and pointers as integers (waveOutSetVolume: {handle, volume}).
struct TVirtualCall {
  std::string Function;       ///< "waveOutWrite", ...
  std::vector<int64_t> Args;  ///< the arguments
};

/// A stretch of played output at one volume.
struct TVirtualSegment {
  uint64_t Offset = 0;  ///< into TVirtualPlayback::Raw
  uint64_t Length = 0;  ///< bytes
  uint32_t Volume = 0xFFFFFFFF;  ///< as in force (left low 16 bits, right high 16 bits)
};

/// Everything one output device has played since it was added (or ClearPlayed), in order.
struct TVirtualPlayback {
  std::vector<uint8_t> Bytes;  ///< with the volume applied per channel: v/65535, 65535 exact
  std::vector<uint8_t> Raw;    ///< as submitted
  std::vector<TVirtualSegment> Segments;  ///< the stretches of Raw at each volume, in order
};

/// Software sound devices that a test (or a user testing their own code) fully controls: a
/// scripted device list, a clock, what was played and recorded, a log of calls and injected
/// failures. Make it active with SetActiveWaveDriver.
class TONVALE_API TVirtualDriver : public TWaveDriver {
 public:
  /// No devices, manual clock.
  TVirtualDriver();
  ~TVirtualDriver() override;
  TVirtualDriver(const TVirtualDriver&) = delete;
  TVirtualDriver& operator=(const TVirtualDriver&) = delete;

  // --- devices ---
  ///@{
  /// Adds an output or an input device; returns its number.
  int32_t AddOutput(TVirtualDeviceSetup Setup = {});
  int32_t AddInput(TVirtualDeviceSetup Setup = {});
  ///@}
  /// Adding, unplugging and SetMapper report the change (NotifyWaveDevicesChanged) when the
  /// driver is the active one.
  /// The device the mapper (-1) stands for.
  void SetMapper(TWaveDirection Direction, int32_t Device);
  void SetMapperName(std::string Name);  ///< default "Virtual Mapper"
  /// Where input Device's recorded bytes come from from now on.
  void SetInputSource(int32_t Device, TVirtualSource Source);
  /// 0: as asked; otherwise positions of the device are answered in this wType.
  void SetPositionFormat(TWaveDirection Direction, int32_t Device, uint32_t WType);
  /// The device disappears: its open streams end their queued buffers done with what they hold
  /// and signal; later calls on those handles give MMSYSERR_NODRIVER (waveOutClose/waveInClose
  /// succeed and free the handle). The device leaves the list.
  void Unplug(TWaveDirection Direction, int32_t Device);

  // --- clock ---
  /// Lets Frames frames (of each open stream's own format) pass on every open stream. With Wait
  /// the call returns once the driver's thread has processed them and signalled.
  void AdvanceFrames(uint64_t Frames, bool Wait = true);
  /// Lets Milliseconds of time pass on every open stream.
  void AdvanceMs(double Milliseconds, bool Wait = true);
  /// 0: manual clock. Otherwise the clock runs free at Factor times real time.
  void SetClockRate(double Factor);
  /// The clock's rate: 0 manual, else the factor of real time (see SetClockRate).
  double ClockRate() const;

  // --- what happened ---
  TVirtualPlayback Played(int32_t Device) const;  ///< output; -1 is the mapped device
  std::vector<uint8_t> Recorded(int32_t Device) const;  ///< input: bytes delivered into buffers
  /// Forgets what every output device has played.
  void ClearPlayed();
  /// Buffers queued on the device's open streams.
  size_t QueuedCount(TWaveDirection Direction, int32_t Device) const;
  /// The number of the device's open streams.
  size_t OpenCount(TWaveDirection Direction, int32_t Device) const;

  // --- log ---
  /// The most recent calls since ClearCalls, oldest first: at most CallLogCapacity of them.
  std::vector<TVirtualCall> Calls() const;
  /// The logged calls of Function, oldest first.
  std::vector<TVirtualCall> Calls(const std::string& Function) const;
  /// Every call of Function since ClearCalls, also those the log no longer holds.
  size_t CallCount(const std::string& Function) const;
  /// Empties the log and its counts.
  void ClearCalls();
  /// How many calls the log keeps until SetCallLogCapacity.
  static constexpr size_t DefaultCallLogCapacity = 4096;
  /// How many calls the log keeps (0: none); a smaller capacity drops the oldest at once.
  void SetCallLogCapacity(size_t Capacity);
  /// How many calls the log keeps.
  size_t CallLogCapacity() const;

  // --- injections ---
  /// The Nth next call of Function (1: the next one; "*": any function) returns Code instead of
  /// being made. Several injections may be pending.
  void FailCall(const std::string& Function, MMRESULT Code, int Nth = 1);
  /// Every call of Function returns Code until ClearFailures.
  void FailEveryCall(const std::string& Function, MMRESULT Code);
  /// Ends every pending injection of FailCall and FailEveryCall.
  void ClearFailures();
  /// The error-text query for Code answers Text (UTF-8; empty: an empty text, successfully).
  void SetErrorText(MMRESULT Code, std::string Text);
  /// The error-text query for Code fails with Result.
  void FailErrorText(MMRESULT Code, MMRESULT Result);
  /// Ends every SetErrorText and FailErrorText.
  void ClearErrorTexts();

  // --- TWaveDriver ---
  /// "virtual".
  std::string Name() const override;
  /// Its devices take 32-bit float unless their Accepts refuses it.
  bool CarriesFloat() const override { return true; }
  uint32_t DeviceCount(TWaveDirection Direction) override;
  MMRESULT GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) override;
  MMRESULT Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format, TWaveCallback Callback,
                std::unique_ptr<TWaveStream>* Stream, std::string* Native = nullptr) override;
  MMRESULT GetNativeRanges(TWaveDirection Direction, int32_t Device, TWaveNativeRanges& Ranges) override;
  MMRESULT GetErrorText(TWaveDirection Direction, MMRESULT Code, std::u16string& Text) override;
  MMRESULT BeforeCall(const TWaveCall& Call) override;
  /// The name of the device the mapper stands for (empty when there is none).
  std::string MappedDeviceName(TWaveDirection Direction) override;

  struct TCore;  // shared with the open streams

 private:
  int32_t Add(TWaveDirection Direction, TVirtualDeviceSetup Setup);
  std::shared_ptr<TCore> FCore;
};

/// The "virtual" driver of the registry: one output and one input device ("Virtual Output",
/// "Virtual Input", silence) on a clock that runs in real time.
TONVALE_API std::shared_ptr<TVirtualDriver> CreateVirtualDriver();

}  // namespace tonvale
