// SPDX-License-Identifier: MIT
// The virtual driver: scripted devices, the clock thread, the log and the injections.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "tonvale/audio.h"
#include "tonvale/platform/text.h"
#include "virtual_stream.h"

namespace tonvale {

using virtual_driver::TDevice;
using virtual_driver::TStream;

// --- core ---

TVirtualDriver::TCore::TCore() { Thread = std::thread([this] { Loop(); }); }

// Ends the clock thread before the members it uses are destroyed. The inner scope matters: Loop
// must take Mutex again to leave its wait, so joining with the lock still held would deadlock.
TVirtualDriver::TCore::~TCore() {
  {
    std::lock_guard lock(Mutex);
    // Set under Mutex so that Loop can't test its wait condition, miss the change and then block
    // with nobody left to wake it.
    Stopping = true;
  }
  Wake.notify_all();
  Thread.join();
}

std::shared_ptr<TDevice> TVirtualDriver::TCore::Find(TWaveDirection Direction, int32_t Device) const {
  const auto& list = Devices[Index(Direction)];
  if (Device == static_cast<int32_t>(WAVE_MAPPER)) Device = Mapper[Index(Direction)];
  if (Device < 0 || static_cast<size_t>(Device) >= list.size()) return nullptr;
  return list[Device];
}

// Turns the request into a frame count for each stream, since streams may run at different rates.
// Request.Frames is taken as it is, while the microseconds are scaled by the stream's own sample
// rate.
void TVirtualDriver::TCore::RunAll(const TRequest& Request, uint64_t ExtraMicros, std::vector<TWaveCallback>& Signals) {
  uint64_t micros = Request.Micros + ExtraMicros;
  for (auto& stream : Streams) {
    uint64_t frames = Request.Frames;
    if (micros != 0) {
      // The remainder is carried so that many short steps add up exactly. At 44100 Hz, 1000
      // microseconds give 44100000, which is 44 frames with 100000 carried; ten such steps give
      // 441 frames, not 440.
      uint64_t scaled = micros * stream->Format.nSamplesPerSec + stream->CarryMicros;
      frames += scaled / 1000000;
      stream->CarryMicros = scaled % 1000000;
    }
    Run(*stream, frames, Signals);
  }
}

// The driver thread's body. Each pass waits for work, measures the real time gone by, takes the
// queued requests, runs them on the streams with Mutex held, and signals completed buffers with it
// released.
void TVirtualDriver::TCore::Loop() {
  using clock = std::chrono::steady_clock;
  std::unique_lock lock(Mutex);
  clock::time_point last = clock::now();
  bool freeRunning = false;
  // Clock time in microseconds not yet handed to the streams; after each pass only the fraction
  // below one is kept.
  double pendingMicros = 0;
  while (!Stopping) {
    // Queued requests skip the wait. With the clock on, the thread wakes about every 2 ms to let
    // real time pass; with it off, it sleeps until a request, a clock rate or the stop arrives.
    if (Requests.empty()) {
      if (ClockRate > 0)
        Wake.wait_for(lock, std::chrono::milliseconds(2));
      else
        Wake.wait(lock, [&] { return Stopping || !Requests.empty() || ClockRate > 0; });
    }
    if (Stopping) break;
    clock::time_point now = clock::now();
    // The first pass after the clock is turned on adds nothing, because the span since last also
    // covers time when the clock stood still. Without freeRunning, a long idle wait would be
    // played in one burst.
    if (ClockRate > 0 && freeRunning)
      pendingMicros += std::chrono::duration<double, std::micro>(now - last).count() * ClockRate;
    freeRunning = ClockRate > 0;
    last = now;
    // Whole microseconds go to RunAll and the fraction stays. At rate 0.5, 2001 microseconds of
    // real time make 1000.5: 1000 are run now and 0.5 waits for the next pass.
    uint64_t extra = static_cast<uint64_t>(pendingMicros);
    pendingMicros -= static_cast<double>(extra);

    std::deque<TRequest> requests;
    // Taking the whole queue in one swap leaves Requests free for Advance calls made while the
    // lock is released below.
    requests.swap(Requests);
    std::vector<TWaveCallback> signals;
    uint64_t sequence = DoneSequence;
    for (const TRequest& request : requests) {
      RunAll(request, 0, signals);
      sequence = std::max(sequence, request.Sequence);
    }
    // An empty request carries the clock's share, so scripted steps and free-running time go
    // through the same code. Its Sequence of 0 completes nobody's wait.
    if (extra != 0) RunAll({}, extra, signals);
    // The callbacks are copies, so they can be signalled without Mutex, and a thread they wake can
    // call the driver at once.
    lock.unlock();
    for (const TWaveCallback& signal : signals) signal.Signal();
    lock.lock();
    // Published after the signals, so an Advance that waits returns once its buffers are completed
    // and their callbacks signalled.
    DoneSequence = sequence;
    Processed.notify_all();
  }
}

// Queues the step for the driver thread instead of running it here, so streams move on one thread.
// The number is drawn and the request queued under one lock, which keeps the queue in ascending
// order and makes DoneSequence >= sequence a sufficient test. A step of zero frames with Wait
// still goes through Loop and so waits for earlier steps.
void TVirtualDriver::TCore::Advance(uint64_t Frames, uint64_t Micros, bool Wait) {
  std::unique_lock lock(Mutex);
  uint64_t sequence = ++NextSequence;
  Requests.push_back({sequence, Frames, Micros});
  Wake.notify_all();
  if (Wait) Processed.wait(lock, [&] { return DoneSequence >= sequence || Stopping; });
}

// --- driver ---

TVirtualDriver::TVirtualDriver() : FCore(std::make_shared<TCore>()) {}
// Open streams share the core, so the clock thread lives on until the last of the driver and its
// streams lets go.
TVirtualDriver::~TVirtualDriver() = default;

namespace {

// Reports a change of Direction's list (List) and, when the mapper's device is no longer the one
// named MappedBefore, of the mapper.
void Report(TVirtualDriver& Driver, TWaveDirection Direction, bool List, const std::string& MappedBefore) {
  const bool output = Direction == TWaveDirection::Output;
  uint32_t changes = 0;
  if (List) changes = output ? dcOutputList : dcInputList;
  if (Driver.MappedDeviceName(Direction) != MappedBefore) changes |= output ? dcDefaultOutput : dcDefaultInput;
  NotifyWaveDevicesChanged(&Driver, changes);
}

}  // namespace

int32_t TVirtualDriver::AddOutput(TVirtualDeviceSetup Setup) { return Add(TWaveDirection::Output, std::move(Setup)); }

int32_t TVirtualDriver::AddInput(TVirtualDeviceSetup Setup) { return Add(TWaveDirection::Input, std::move(Setup)); }

int32_t TVirtualDriver::Add(TWaveDirection Direction, TVirtualDeviceSetup Setup) {
  const std::string before = MappedDeviceName(Direction);
  int32_t device;
  {
    std::lock_guard lock(FCore->Mutex);
    auto& list = FCore->Devices[TCore::Index(Direction)];
    list.push_back(std::make_shared<TDevice>(TDevice{std::move(Setup), {}, {}}));
    device = static_cast<int32_t>(list.size() - 1);
  }
  Report(*this, Direction, true, before);
  return device;
}

void TVirtualDriver::SetMapper(TWaveDirection Direction, int32_t Device) {
  const std::string before = MappedDeviceName(Direction);
  {
    std::lock_guard lock(FCore->Mutex);
    FCore->Mapper[TCore::Index(Direction)] = Device;
  }
  Report(*this, Direction, false, before);
}

std::string TVirtualDriver::MappedDeviceName(TWaveDirection Direction) {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(Direction, WAVE_MAPPER);
  return device ? device->Setup.Name : std::string();
}

void TVirtualDriver::SetMapperName(std::string Name) {
  std::lock_guard lock(FCore->Mutex);
  FCore->MapperName = std::move(Name);
}

// A stream already recording uses the new source from its next step on, read at the stream's
// current SourceOffset and not from 0. An unknown device is ignored.
void TVirtualDriver::SetInputSource(int32_t Device, TVirtualSource Source) {
  std::lock_guard lock(FCore->Mutex);
  if (auto device = FCore->Find(TWaveDirection::Input, Device)) device->Setup.Source = std::move(Source);
}

// A WType of 0 removes the override: FillPosition then follows the type the caller asks for.
void TVirtualDriver::SetPositionFormat(TWaveDirection Direction, int32_t Device, uint32_t WType) {
  std::lock_guard lock(FCore->Mutex);
  if (auto device = FCore->Find(Direction, Device)) device->Setup.PositionFormat = WType;
}

void TVirtualDriver::Unplug(TWaveDirection Direction, int32_t Device) {
  const std::string before = MappedDeviceName(Direction);
  std::vector<TWaveCallback> signals;
  {
    std::lock_guard lock(FCore->Mutex);
    auto device = FCore->Find(Direction, Device);
    if (!device) return;
    for (auto& stream : FCore->Streams) {
      if (stream->Device != device || stream->Unplugged) continue;
      stream->Unplugged = true;
      if (!stream->Queue.Empty()) {
        stream->Queue.CompleteAll(stream->Direction);
        signals.push_back(stream->Callback);
      }
    }
    auto& list = FCore->Devices[TCore::Index(Direction)];
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
  }
  for (const TWaveCallback& signal : signals) signal.Signal();
  Report(*this, Direction, true, before);
}

void TVirtualDriver::AdvanceFrames(uint64_t Frames, bool Wait) { FCore->Advance(Frames, 0, Wait); }

void TVirtualDriver::AdvanceMs(double Milliseconds, bool Wait) {
  // Rounded to whole microseconds: 1.5 ms becomes 1500. Negative values become 0, and so does NaN,
  // because std::max keeps its first argument when the comparison is false.
  FCore->Advance(0, static_cast<uint64_t>(std::llround(std::max(0.0, Milliseconds) * 1000)), Wait);
}

void TVirtualDriver::SetClockRate(double Factor) {
  {
    std::lock_guard lock(FCore->Mutex);
    // Zero means the clock stands still and time moves through the Advance calls alone. Negative,
    // infinite and NaN factors are turned into that state.
    FCore->ClockRate = std::isfinite(Factor) && Factor > 0 ? Factor : 0;
  }
  // With the clock off the thread waits without a timeout, so it must be woken to see the new
  // rate.
  FCore->Wake.notify_all();
}

double TVirtualDriver::ClockRate() const {
  std::lock_guard lock(FCore->Mutex);
  return FCore->ClockRate;
}

// Returns a copy taken under the lock, so it stays stable while playing goes on. After Unplug the
// device can't be found by number any more, and its capture with it.
TVirtualPlayback TVirtualDriver::Played(int32_t Device) const {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(TWaveDirection::Output, Device);
  return device ? device->Playback : TVirtualPlayback{};
}

std::vector<uint8_t> TVirtualDriver::Recorded(int32_t Device) const {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(TWaveDirection::Input, Device);
  return device ? device->Recorded : std::vector<uint8_t>{};
}

// Clears the captures of both directions. The streams' own counters are left alone, so the channel
// split in CapturePlayed continues at the right sample in the middle of playing.
void TVirtualDriver::ClearPlayed() {
  std::lock_guard lock(FCore->Mutex);
  for (auto& list : FCore->Devices)
    for (auto& device : list) {
      device->Playback = {};
      device->Recorded.clear();
    }
}

// Sums over the streams open on the device, as a device that isn't Exclusive may have several. The
// null test keeps an unknown device at 0.
size_t TVirtualDriver::QueuedCount(TWaveDirection Direction, int32_t Device) const {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(Direction, Device);
  size_t count = 0;
  for (auto& stream : FCore->Streams)
    if (device && stream->Device == device) count += stream->Queue.Size();
  return count;
}

size_t TVirtualDriver::OpenCount(TWaveDirection Direction, int32_t Device) const {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(Direction, Device);
  return device ? std::count_if(FCore->Streams.begin(), FCore->Streams.end(),
                                [&](const auto& stream) { return stream->Device == device; })
                : 0;
}

// Holds at most LogCapacity calls, oldest first; CallCount also counts those already dropped from
// the log.
std::vector<TVirtualCall> TVirtualDriver::Calls() const {
  std::lock_guard lock(FCore->Mutex);
  return {FCore->Log.begin(), FCore->Log.end()};
}

std::vector<TVirtualCall> TVirtualDriver::Calls(const std::string& Function) const {
  std::lock_guard lock(FCore->Mutex);
  std::vector<TVirtualCall> calls;
  for (const auto& call : FCore->Log)
    if (call.Function == Function) calls.push_back(call);
  return calls;
}

size_t TVirtualDriver::CallCount(const std::string& Function) const {
  std::lock_guard lock(FCore->Mutex);
  auto it = FCore->CallCounts.find(Function);
  return it == FCore->CallCounts.end() ? 0 : it->second;
}

void TVirtualDriver::ClearCalls() {
  std::lock_guard lock(FCore->Mutex);
  FCore->Log.clear();
  FCore->CallCounts.clear();
}

// Lowering the capacity drops the oldest calls at once. With 0 nothing is logged, but the counts
// go on.
void TVirtualDriver::SetCallLogCapacity(size_t Capacity) {
  std::lock_guard lock(FCore->Mutex);
  FCore->LogCapacity = Capacity;
  while (FCore->Log.size() > Capacity) FCore->Log.pop_front();
}

size_t TVirtualDriver::CallLogCapacity() const {
  std::lock_guard lock(FCore->Mutex);
  return FCore->LogCapacity;
}

void TVirtualDriver::FailCall(const std::string& Function, MMRESULT Code, int Nth) {
  std::lock_guard lock(FCore->Mutex);
  // Nth is 1 for the next matching call. It is raised to at least 1 because a negative Remaining
  // means every call.
  FCore->Injections.push_back({Function, Code, std::max(Nth, 1)});
}

void TVirtualDriver::FailEveryCall(const std::string& Function, MMRESULT Code) {
  std::lock_guard lock(FCore->Mutex);
  FCore->Injections.push_back({Function, Code, -1});
}

void TVirtualDriver::ClearFailures() {
  std::lock_guard lock(FCore->Mutex);
  FCore->Injections.clear();
}

// Replaces an earlier entry for the same code, including one from FailErrorText, and applies to
// both directions.
void TVirtualDriver::SetErrorText(MMRESULT Code, std::string Text) {
  std::lock_guard lock(FCore->Mutex);
  FCore->Texts[Code] = {MMSYSERR_NOERROR, Utf8ToUtf16(Text)};
}

void TVirtualDriver::FailErrorText(MMRESULT Code, MMRESULT Result) {
  std::lock_guard lock(FCore->Mutex);
  FCore->Texts[Code] = {Result, {}};
}

void TVirtualDriver::ClearErrorTexts() {
  std::lock_guard lock(FCore->Mutex);
  FCore->Texts.clear();
}

std::string TVirtualDriver::Name() const { return "virtual"; }

uint32_t TVirtualDriver::DeviceCount(TWaveDirection Direction) {
  std::lock_guard lock(FCore->Mutex);
  return static_cast<uint32_t>(FCore->Devices[TCore::Index(Direction)].size());
}

MMRESULT TVirtualDriver::GetCaps(TWaveDirection Direction, int32_t Device, TWaveDeviceCaps& Caps) {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(Direction, Device);
  if (!device) return MMSYSERR_BADDEVICEID;
  const TVirtualDeviceSetup& setup = device->Setup;
  Caps.Mid = setup.Mid;
  Caps.Pid = setup.Pid;
  Caps.DriverVersion = setup.DriverVersion;
  Caps.Name = Utf8ToUtf16(Device == static_cast<int32_t>(WAVE_MAPPER) ? FCore->MapperName : setup.Name);
  Caps.Formats = setup.Formats;
  Caps.Channels = setup.Channels;
  Caps.Support = Direction == TWaveDirection::Output ? setup.Support : 0;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualDriver::GetNativeRanges(TWaveDirection Direction, int32_t Device, TWaveNativeRanges& Ranges) {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(Direction, Device);
  if (!device) return MMSYSERR_BADDEVICEID;
  if (device->Setup.NativeRanges.MaxRate == 0) return MMSYSERR_NOTSUPPORTED;
  Ranges = device->Setup.NativeRanges;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualDriver::Open(TWaveDirection Direction, int32_t Device, const WAVEFORMATEX& Format,
                              TWaveCallback Callback, std::unique_ptr<TWaveStream>* Stream, std::string*) {
  std::lock_guard lock(FCore->Mutex);
  auto device = FCore->Find(Direction, Device);
  if (!device) return MMSYSERR_BADDEVICEID;
  if (device->Setup.Accepts && !device->Setup.Accepts(Format)) return WAVERR_BADFORMAT;
  if (Stream == nullptr) return MMSYSERR_NOERROR;
  if (device->Setup.Exclusive &&
      std::any_of(FCore->Streams.begin(), FCore->Streams.end(), [&](const auto& s) { return s->Device == device; }))
    return MMSYSERR_ALLOCATED;
  auto stream = std::make_shared<TStream>();
  stream->Direction = Direction;
  stream->Device = device;
  stream->Format = Format;
  stream->Callback = Callback;
  FCore->Streams.push_back(stream);
  *Stream = std::make_unique<virtual_driver::TVirtualStream>(FCore, std::move(stream));
  return MMSYSERR_NOERROR;
}

// Scripted texts come first; other codes go to the base class, called after the lock is released.
// A scripted failure gives an empty text with its result.
MMRESULT TVirtualDriver::GetErrorText(TWaveDirection Direction, MMRESULT Code, std::u16string& Text) {
  {
    std::lock_guard lock(FCore->Mutex);
    auto it = FCore->Texts.find(Code);
    if (it != FCore->Texts.end()) {
      Text = it->second.Result == MMSYSERR_NOERROR ? it->second.Text : std::u16string{};
      return it->second.Result;
    }
  }
  return TWaveDriver::GetErrorText(Direction, Code, Text);
}

// Logs and counts the call, then answers with an injected error or MMSYSERR_NOERROR. Calls that
// are made to fail are logged and counted too.
MMRESULT TVirtualDriver::BeforeCall(const TWaveCall& Call) {
  std::lock_guard lock(FCore->Mutex);
  TVirtualCall logged{Call.Function != nullptr ? Call.Function : "", {}};
  logged.Args.assign(Call.Args, Call.Args + std::clamp(Call.ArgCount, 0, 6));
  MMRESULT result = MMSYSERR_NOERROR;
  auto& injections = FCore->Injections;
  // Every matching injection is counted down, even after one has set the result; the first in the
  // list wins. With FailCall(f, code, 3), Remaining goes 3, 2, 1 over two calls that pass, and the
  // third reaches 0, fails and removes the entry. "*" matches any function.
  for (auto it = injections.begin(); it != injections.end();) {
    if (it->Function != "*" && it->Function != logged.Function) {
      ++it;
      continue;
    }
    if (it->Remaining < 0) {
      if (result == MMSYSERR_NOERROR) result = it->Code;
      ++it;
    } else if (--it->Remaining == 0) {
      if (result == MMSYSERR_NOERROR) result = it->Code;
      it = injections.erase(it);
    } else {
      ++it;
    }
  }
  auto count = FCore->CallCounts.find(logged.Function);
  if (count == FCore->CallCounts.end()) count = FCore->CallCounts.emplace(logged.Function, 0).first;
  ++count->second;
  if (FCore->LogCapacity > 0) {
    // The oldest call leaves before the new one enters, so the log stays within its capacity.
    if (FCore->Log.size() >= FCore->LogCapacity) FCore->Log.pop_front();
    FCore->Log.push_back(std::move(logged));
  }
  return result;
}

// Gives a driver that works at once: one output and one input with default setups, and a clock at
// real-time speed. A TVirtualDriver built directly has no devices and a stopped clock.
std::shared_ptr<TVirtualDriver> CreateVirtualDriver() {
  auto driver = std::make_shared<TVirtualDriver>();
  driver->AddOutput({.Name = "Virtual Output"});
  driver->AddInput({.Name = "Virtual Input"});
  driver->SetClockRate(1.0);
  return driver;
}

}  // namespace tonvale
