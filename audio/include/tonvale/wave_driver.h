// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// The driver interface behind the waveform functions.
///
/// The waveform functions (waveform.h) validate every argument once, keep the handle table, the
/// prepared/queued flags and the "still playing" checks, and then call the active driver. A driver
/// therefore may assume: device numbers are -1 (the mapper) to DeviceCount-1; formats are PCM with
/// 8, 16, 24 or 32 bits (wFormatTag WAVE_FORMAT_PCM) or, only for a driver whose CarriesFloat is
/// true, 32-bit float (WAVE_FORMAT_IEEE_FLOAT), never extensible and with cbSize 0; nChannels >= 1,
/// nSamplesPerSec >= 1, nBlockAlign = nChannels*bits/8 and nAvgBytesPerSec =
/// nSamplesPerSec*nBlockAlign; headers are prepared, not queued, with dwBufferLength >= 1; calls
/// on one stream never overlap (the front serialises them). The mapper (-1) is passed on also
/// when DeviceCount is 0: the driver then answers for it (MMSYSERR_BADDEVICEID when it has no
/// default device).
///
/// Threads: every method below runs on the thread that called the waveform function (the main
/// thread in the components) unless it says otherwise. A driver may not call the waveform
/// functions from its own threads.
///
/// A device number the front validated is looked up again by the driver, which answers
/// MMSYSERR_BADDEVICEID when it no longer stands for a device: the front counts and then calls, and
/// the device list may change in between (a device unplugged, a sound server gone, another thread
/// adding a virtual device), so the count the front checked against can be stale by the time the
/// driver looks.
///
/// Latency. The length of the buffers the owner lends is the latency a driver aims for: it sizes
/// the device's period (or asks the graph for a quantum) from the first buffer submitted where its
/// native API lets it, never longer than what it would choose without one, and GetLatency says
/// what the device chose. A stream started before any buffer was submitted may start the device
/// with the first one.
///
/// A device gone (unplugged, its server stopped, failed for good) ends the stream's queued
/// buffers as done with what they hold and signals; from then on every call on the stream answers
/// as written beside it below, mostly MMSYSERR_NODRIVER, and never blocks. A driver checks this
/// in one guard on its stream class, not in each method.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tonvale/platform/kernel.h"
#include "tonvale/waveform.h"
#include "tonvale/platform/export.h"

namespace tonvale {

/// The family of a device: output (waveOut...) or input (waveIn...).
enum class TWaveDirection { Output, Input };

/// What a driver reports of a device; the front copies it into WAVEOUTCAPSW/WAVEINCAPSW
/// (Name: at most MAXPNAMELEN units, NUL-ended when shorter).
struct TWaveDeviceCaps {
  uint16_t Mid = 0;            ///< manufacturer id
  uint16_t Pid = 0;            ///< product id
  uint32_t DriverVersion = 0;  ///< major in the high byte, minor in the low
  std::u16string Name;         ///< product name
  uint32_t Formats = 0;        ///< standard formats taken: WAVE_FORMAT_ bits
  uint16_t Channels = 0;       ///< channels
  uint32_t Support = 0;  ///< output only
};

/// The completion signal given at open: an event (CALLBACK_EVENT) or none (CALLBACK_NULL).
struct TWaveCallback {
  HANDLE Event = 0;  ///< the event to signal; 0: none
  /// Any thread. Signalling a closed event fails cleanly and is ignored.
  void Signal() const {
    if (Event != 0) SetEvent(Event);
  }
};

/// Marks a queued header finished: dwBytesRecorded (input) and then WHDR_DONE are stored with
/// release order, WHDR_INQUEUE is cleared. The driver calls Signal after the last header it
/// completes in one go. Runs on the driver's thread (or in Reset/Stop on the caller's).
inline void CompleteWaveHeader(WAVEHDR* Header, TWaveDirection Direction, uint32_t BytesRecorded) {
  if (Direction == TWaveDirection::Input)
    std::atomic_ref(Header->dwBytesRecorded).store(BytesRecorded, std::memory_order_release);
  std::atomic_ref flags(Header->dwFlags);
  const uint32_t f = flags.load(std::memory_order_relaxed);
  flags.store((f & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release);
}

/// The buffers submitted to a stream, oldest first, each with the stream byte just past its data
/// (bytes count from the last time the queue was empty after CompleteAll). Bytes are taken from
/// the buffers in order (Advance, TakeSpan, CopyOut); the head offset is how much of the oldest
/// buffer is taken. A buffer stays queued, taken or not, until the driver completes it: at once
/// (CompleteHead, for a driver that hands each buffer back when it is full) or once a later
/// position has passed its end (CompleteUpTo, for output that plays behind what it took).
///
/// It takes no lock: the driver guards it with its own. Only Push allocates (on the caller's
/// thread, when the queue is fuller than ever before; std::bad_alloc leaves it as it was); every
/// other call may run on a data thread: none allocates, frees or blocks.
class TONVALE_API TWaveQueue {
 public:
  /// Room for Capacity buffers before Push allocates.
  explicit TWaveQueue(size_t Capacity = 64);
  /// Appends a submitted buffer.
  void Push(WAVEHDR* Header);
  /// True when no buffer is queued.
  bool Empty() const { return FCount == 0; }
  /// The number of queued buffers.
  size_t Size() const { return FCount; }
  /// The oldest buffer, or nullptr.
  WAVEHDR* Head() const { return FCount == 0 ? nullptr : At(0).Header; }
  /// The stream byte just past the oldest buffer's data (0 when empty).
  uint64_t HeadEnd() const { return FCount == 0 ? 0 : At(0).End; }
  /// The bytes of the oldest buffer taken so far.
  uint32_t HeadOffset() const;
  /// The bytes of the oldest buffer still to take (0 when empty).
  uint32_t HeadRemaining() const { return FCount == 0 ? 0 : Head()->dwBufferLength - HeadOffset(); }
  /// Where taking the oldest buffer goes on (not when empty).
  uint8_t* HeadCursor() const { return static_cast<uint8_t*>(static_cast<void*>(Head()->lpData)) + HeadOffset(); }
  /// Stream bytes submitted since the queue was last emptied by CompleteAll.
  uint64_t Submitted() const { return FSubmitted; }
  /// Stream bytes taken since then (those of a completed head count whole).
  uint64_t Taken() const { return FTaken; }
  /// The bytes queued and not yet taken.
  uint64_t Untaken() const { return FSubmitted - FTaken; }
  /// True when some buffer was taken whole and is not yet completed.
  bool HasTaken() const { return FCursor > 0; }
  /// Takes Count <= Untaken() bytes, across buffers when it must; a buffer taken whole is not
  /// removed.
  void Advance(uint64_t Count);
  /// The untaken bytes of the first buffer not taken whole (Count 0, null: none).
  uint8_t* TakeSpan(size_t& Count) const;
  /// Copies up to Count untaken bytes to Out and takes them; the bytes copied.
  size_t CopyOut(uint8_t* Out, size_t Count);
  /// Removes the head and completes it with the bytes taken of it. Returns it (null when empty).
  WAVEHDR* CompleteHead(TWaveDirection Direction);
  /// Completes, oldest first, the buffers taken whole whose end is at most Position; how many.
  size_t CompleteUpTo(uint64_t Position, TWaveDirection Direction);
  /// Completes every buffer, oldest first: the head with what it holds, the others with 0; the
  /// stream bytes count from 0 again.
  void CompleteAll(TWaveDirection Direction);
  /// Input stop: completes the head if anything was recorded into it; unbegun buffers stay.
  bool CompleteStartedHead(TWaveDirection Direction);

 private:
  struct TEntry {
    WAVEHDR* Header = nullptr;
    uint64_t End = 0;
  };
  const TEntry& At(size_t I) const { return FItems[(FFirst + I) % FItems.size()]; }
  void Grow();

  std::vector<TEntry> FItems;
  size_t FFirst = 0;
  size_t FCount = 0;
  size_t FCursor = 0;  // entries before it are taken whole
  uint64_t FSubmitted = 0;
  uint64_t FTaken = 0;
};

/// One open device. Destroyed by the front after Close succeeded (or when the driver is torn down).
class TONVALE_API TWaveStream {
 public:
  virtual ~TWaveStream() = default;

  /// Appends a header to the device's queue. Buffers finish in submission order; finishing one
  /// is CompleteWaveHeader and then the callback's Signal, from the driver's own thread.
  /// Gone: MMSYSERR_NODRIVER, the header not queued.
  virtual MMRESULT Submit(WAVEHDR* Header) = 0;
  /// Output: every pending buffer comes back done, position returns to 0, a pause is left.
  /// Input: input stops, every queued buffer comes back done (with what it holds), position 0.
  /// Returns only when the driver's thread no longer touches any returned buffer.
  /// Gone: MMSYSERR_NODRIVER (the buffers came back when the device went).
  virtual MMRESULT Reset() = 0;
  /// Input only (the front answers MMSYSERR_NOTSUPPORTED for output). Gone: MMSYSERR_NODRIVER.
  virtual MMRESULT Start() { return MMSYSERR_NOTSUPPORTED; }
  /// Input: stops; the buffer being filled comes back done (if it holds anything), unbegun buffers
  /// stay queued for the next Start. Gone: MMSYSERR_NODRIVER.
  virtual MMRESULT Stop() { return MMSYSERR_NOTSUPPORTED; }
  /// Output only. Gone: MMSYSERR_NODRIVER.
  virtual MMRESULT Pause() { return MMSYSERR_NOTSUPPORTED; }
  /// Output only: resumes after Pause. Gone: MMSYSERR_NODRIVER.
  virtual MMRESULT Restart() { return MMSYSERR_NOTSUPPORTED; }
  /// Output. Gone: MMSYSERR_NODRIVER.
  virtual MMRESULT BreakLoop() { return MMSYSERR_NOERROR; }
  /// Time.wType holds the wanted format; the driver may answer in another one and say so there.
  /// Gone: MMSYSERR_NODRIVER, Time untouched.
  virtual MMRESULT GetPosition(MMTIME& Time) = 0;
  /// The position counted in 64 bits: the count GetPosition answers from, whose low 32 bits are
  /// TIME_SAMPLES and TIME_BYTES. The default: MMSYSERR_NOTSUPPORTED (the component then falls
  /// back to the 32-bit position). Gone: MMSYSERR_NODRIVER, Position untouched.
  virtual MMRESULT GetPosition64(TWavePosition& Position) { (void)Position; return MMSYSERR_NOTSUPPORTED; }
  /// The period (or graph quantum) and the device buffering the stream runs with now, as the
  /// native API reports them. The default: MMSYSERR_NOTSUPPORTED. Gone: MMSYSERR_NODRIVER.
  virtual MMRESULT GetLatency(TWaveLatency& Latency) { (void)Latency; return MMSYSERR_NOTSUPPORTED; }
  /// Output. What the device does not support answers MMSYSERR_NOTSUPPORTED, gone or not. Gone:
  /// MMSYSERR_NODRIVER, except a volume the driver applies itself (a software gain), which stays
  /// readable and settable.
  /// Reads the volume (left low 16 bits, right high 16).
  virtual MMRESULT GetVolume(uint32_t& Volume) { (void)Volume; return MMSYSERR_NOTSUPPORTED; }
  /// Sets the volume (left low 16 bits, right high 16); as GetVolume.
  virtual MMRESULT SetVolume(uint32_t Volume) { (void)Volume; return MMSYSERR_NOTSUPPORTED; }
  /// Reads the pitch multiplier (16.16 fixed point); as GetVolume.
  virtual MMRESULT GetPitch(uint32_t& Pitch) { (void)Pitch; return MMSYSERR_NOTSUPPORTED; }
  /// Sets the pitch multiplier (16.16 fixed point); as GetVolume.
  virtual MMRESULT SetPitch(uint32_t Pitch) { (void)Pitch; return MMSYSERR_NOTSUPPORTED; }
  /// Reads the playback rate multiplier (16.16 fixed point); as GetVolume.
  virtual MMRESULT GetPlaybackRate(uint32_t& Rate) { (void)Rate; return MMSYSERR_NOTSUPPORTED; }
  /// Sets the playback rate multiplier (16.16 fixed point); as GetVolume.
  virtual MMRESULT SetPlaybackRate(uint32_t Rate) { (void)Rate; return MMSYSERR_NOTSUPPORTED; }
  /// Releases the device. The front calls it only when no buffer is queued. Gone:
  /// MMSYSERR_NOERROR (the handle is freed as always).
  virtual MMRESULT Close() = 0;
  /// Any thread. Gone: the counts so far.
  virtual TWaveXrunStats XrunStats() const { return {}; }
  /// The native error behind the last failure (errno and the system's text), for tools. Gone: why
  /// the device went.
  virtual std::string NativeError() const { return {}; }
};

/// A call as the front saw it, before validation (for the virtual driver's log and injections).
struct TWaveCall {
  const char* Function;  ///< "waveOutWrite", ...
  int ArgCount = 0;      ///< how many of Args the call has
  int64_t Args[6] = {};  ///< handles, device numbers, values; pointers as integers
};

/// A driver behind the waveform functions: lists devices and opens streams on them (see the file
/// for the contract every driver keeps).
class TONVALE_API TWaveDriver {
 public:
  virtual ~TWaveDriver() = default;
  /// The driver's name in the table ("alsa", "virtual", ...).
  virtual std::string Name() const = 0;
  /// Lists no device by opening it: must not block on a busy or slow device.
  virtual uint32_t DeviceCount(TWaveDirection Direction) = 0;
  /// MMSYSERR_BADDEVICEID for a number that no longer stands for a device (see above).
  virtual MMRESULT GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) = 0;
  /// Opens a device. With Stream null it only answers whether the format would be accepted
  /// (WAVE_FORMAT_QUERY). A refused format is WAVERR_BADFORMAT, a busy device MMSYSERR_ALLOCATED,
  /// a number that no longer stands for a device MMSYSERR_BADDEVICEID.
  /// Every resource the stream needs is acquired here; when one cannot be had the result says so
  /// (MMSYSERR_NOMEM, or MMSYSERR_ERROR) and nothing stays open. On a failure Native, when not
  /// null, receives the native error behind it (errno and the system's text), for tools; a driver
  /// that keeps none leaves it as it was. The front keeps it as the calling thread's last failed
  /// open (waveOutGetNativeError with a null handle).
  /// Drivers answer with codes: the front turns an exception that escapes any driver call into
  /// MMSYSERR_NOMEM (std::bad_alloc) or MMSYSERR_ERROR, but cannot undo what the call had done.
  virtual MMRESULT Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format,
                        TWaveCallback Callback, std::unique_ptr<TWaveStream>* Stream,
                        std::string* Native = nullptr) = 0;
  /// The native rates, sample kinds and channel counts of a device (Device is -1 or a listed
  /// one); like GetCaps it opens nothing that could block. The default: MMSYSERR_NOTSUPPORTED (the
  /// driver knows none beyond the capability record).
  virtual MMRESULT GetNativeRanges(TWaveDirection Direction, int32_t Device, TWaveNativeRanges& Ranges) {
    (void)Direction, (void)Device, (void)Ranges;
    return MMSYSERR_NOTSUPPORTED;
  }
  /// True when the driver's streams carry 32-bit float samples (WAVE_FORMAT_IEEE_FLOAT); the front
  /// refuses float with WAVERR_BADFORMAT for a driver that does not. Any thread. Default: false.
  virtual bool CarriesFloat() const { return false; }
  /// A device's full name (UTF-8), which the record's name may shorten; the default is the
  /// record's name. Device is -1 or a listed one.
  virtual std::string DeviceName(TWaveDirection Direction, int32_t Device);
  /// The text for a result code. The default is the interface's own table (WaveResultText);
  /// MMSYSERR_BADERRNUM for a code it does not know.
  virtual MMRESULT GetErrorText(TWaveDirection Direction, MMRESULT Code, std::u16string& Text);
  /// Called with every waveform call before it is validated; a nonzero result is returned to the
  /// caller instead of making the call (for waveOutGetNumDevs/waveInGetNumDevs it is the count).
  /// Calls on a handle go to the handle's driver, all others to the active one. Any thread; it
  /// must not call the waveform functions. Default: 0.
  virtual MMRESULT BeforeCall(const TWaveCall& Call) { (void)Call; return MMSYSERR_NOERROR; }
  /// The full name (UTF-8) of the device the mapper stands for now; empty when the driver does
  /// not know (or there is none). Any thread.
  virtual std::string MappedDeviceName(TWaveDirection Direction) { (void)Direction; return {}; }
  /// From now on the driver reports the changes of its lists and of its mapper's device with
  /// NotifyWaveDevicesChanged, from any of its threads. Called when a program sets a device-change
  /// handler (audio.h, on the main thread) and when SetActiveWaveDriver makes the driver active
  /// while one is set (on that call's thread), maybe more than once; it returns at once. Default:
  /// nothing is followed.
  virtual void WatchDevices() {}
};

/// A driver reports that its devices changed (TDeviceChange bits of audio.h). Any thread, any
/// lock of the driver held: it only records the change, and only the active driver's reach the
/// program's handler.
TONVALE_API void NotifyWaveDevicesChanged(const TWaveDriver* Driver, uint32_t Changes);

/// The interface's table of result texts: empty for a code it does not know.
TONVALE_API std::u16string WaveResultText(MMRESULT Code);

/// The drivers compiled in, in table order: "pipewire" and "alsa" (each when built), "virtual"
/// last.
TONVALE_API std::vector<std::string> WaveDriverNames();
/// The driver the waveform functions use, unless one was set: the default, chosen once per
/// process at the first call. TONVALE_DRIVER=pipewire|alsa|virtual names it; else it is
/// "pipewire" when a PipeWire server answers on its socket, else "alsa" (where built).
TONVALE_API std::shared_ptr<TWaveDriver> ActiveWaveDriver();
/// Sets the driver for devices opened from now on (open handles keep theirs). Null: the default.
TONVALE_API void SetActiveWaveDriver(std::shared_ptr<TWaveDriver> Driver);
/// A new instance of a driver of the table by name; null for a name not in it.
TONVALE_API std::shared_ptr<TWaveDriver> CreateWaveDriver(const std::string& Name);

/// The underruns of an open output device so far.
TONVALE_API MMRESULT waveOutGetXrunStats(HWAVEOUT WaveOut, TWaveXrunStats* Stats);
/// The overruns of an open input device so far.
TONVALE_API MMRESULT waveInGetXrunStats(HWAVEIN WaveIn, TWaveXrunStats* Stats);
///@{
/// The position of an open device counted in 64 bits; MMSYSERR_NOTSUPPORTED from a driver that
/// keeps none (waveOutGetPosition then answers alone).
TONVALE_API MMRESULT waveOutGetPosition64(HWAVEOUT WaveOut, TWavePosition* Position);
TONVALE_API MMRESULT waveInGetPosition64(HWAVEIN WaveIn, TWavePosition* Position);
///@}
///@{
/// The period and device buffering an open device runs with; MMSYSERR_NOTSUPPORTED from a
/// driver that does not say.
TONVALE_API MMRESULT waveOutGetLatency(HWAVEOUT WaveOut, TWaveLatency* Latency);
TONVALE_API MMRESULT waveInGetLatency(HWAVEIN WaveIn, TWaveLatency* Latency);
///@}
///@{
/// What a device (-1: the mapper) of the active driver takes natively; MMSYSERR_NOTSUPPORTED
/// from a driver that knows no more than the capability record.
TONVALE_API MMRESULT waveOutGetNativeRanges(int32_t DeviceID, TWaveNativeRanges* Ranges);
TONVALE_API MMRESULT waveInGetNativeRanges(int32_t DeviceID, TWaveNativeRanges* Ranges);
///@}
/// The native error of an open output device; with a null handle, that of the calling thread's
/// last failed open.
TONVALE_API std::string waveOutGetNativeError(HWAVEOUT WaveOut);
/// The native error of an open input device; with a null handle, that of the calling thread's
/// last failed open.
TONVALE_API std::string waveInGetNativeError(HWAVEIN WaveIn);

///@{
/// The full name of a device (-1: the mapper) of the active driver, in UTF-8: the name a user
/// knows it by, where the capability record holds at most MAXPNAMELEN - 1 units of it. Empty for
/// a device that is not there.
TONVALE_API std::string waveOutGetDeviceName(int32_t Device);
TONVALE_API std::string waveInGetDeviceName(int32_t Device);
///@}

///@{
/// The full name (UTF-8) of the device the mapper (-1) of the active driver stands for now; empty
/// when the driver does not say. It changes with the user's default (dcDefaultOutput,
/// dcDefaultInput of audio.h).
TONVALE_API std::string waveOutGetMappedDeviceName();
TONVALE_API std::string waveInGetMappedDeviceName();
///@}

}  // namespace tonvale
