// SPDX-License-Identifier: MIT
#pragma once
// The virtual driver's shared state: devices, open streams, the clock thread, the log and the
// injections. Everything is guarded by Mutex.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "tonvale/virtual_driver.h"

namespace tonvale::virtual_driver {

struct TDevice {
  TVirtualDeviceSetup Setup;
  TVirtualPlayback Playback;       // output
  std::vector<uint8_t> Recorded;   // input
};

struct TStream {
  TWaveDirection Direction = TWaveDirection::Output;
  std::shared_ptr<TDevice> Device;
  WAVEFORMATEX Format{};
  TWaveCallback Callback;
  TWaveQueue Queue;
  bool Paused = false;     // output
  bool Running = false;    // input
  bool Unplugged = false;
  bool Closed = false;
  uint64_t Position = 0;        // bytes played or recorded since open or reset
  uint64_t SourceOffset = 0;    // bytes the input source gave since open
  uint64_t CarryMicros = 0;     // part of a frame left over from time advances (units of 1e-6 frame)
  uint32_t Volume = 0xFFFFFFFF;
  uint32_t Pitch = 0x10000;
  uint32_t Rate = 0x10000;
  // A buffer was submitted since open or reset (output), since the input started (input).
  bool Fed = false;
  // Frames run out since the owner's last buffer: an xrun once the owner goes on.
  uint64_t GapFrames = 0;
  uint64_t ByteIndex = 0;  // output: bytes consumed since open, for the sample split of the volume
  uint8_t Sample[4] = {};
  uint32_t SampleFill = 0;
};

struct TInjection {
  std::string Function;
  MMRESULT Code = 0;
  int Remaining = 1;  // calls to let pass plus one; < 0: every call
};

struct TTextOverride {
  MMRESULT Result = 0;
  std::u16string Text;
};


// Appends played bytes to the device capture, with the stream's volume in force.
void CapturePlayed(TStream& Stream, const uint8_t* Data, uint32_t Count);

}  // namespace tonvale::virtual_driver

namespace tonvale {

struct TVirtualDriver::TCore {
  TCore();
  ~TCore();

  // Time to process on the driver thread.
  struct TRequest {
    uint64_t Sequence = 0;
    uint64_t Frames = 0;   // per stream, in its own frames
    uint64_t Micros = 0;   // of time
  };

  mutable std::mutex Mutex;
  std::condition_variable Wake;       // the driver thread waits on it
  std::condition_variable Processed;  // Advance waits on it
  std::vector<std::shared_ptr<virtual_driver::TDevice>> Devices[2];
  int32_t Mapper[2] = {0, 0};
  std::string MapperName = "Virtual Mapper";
  std::vector<std::shared_ptr<virtual_driver::TStream>> Streams;
  std::deque<TRequest> Requests;
  uint64_t NextSequence = 0;
  uint64_t DoneSequence = 0;
  double ClockRate = 0;
  bool Stopping = false;
  std::deque<TVirtualCall> Log;  // the most recent LogCapacity calls
  size_t LogCapacity = TVirtualDriver::DefaultCallLogCapacity;
  std::map<std::string, size_t, std::less<>> CallCounts;  // one entry per function called
  std::vector<virtual_driver::TInjection> Injections;
  std::map<MMRESULT, virtual_driver::TTextOverride> Texts;
  std::thread Thread;

  static int Index(TWaveDirection Direction) { return Direction == TWaveDirection::Output ? 0 : 1; }
  // The device a number stands for (the mapper resolved), or null. Mutex held.
  std::shared_ptr<virtual_driver::TDevice> Find(TWaveDirection Direction, int32_t Device) const;
  // Lets time pass on one stream; adds it to Signals when a buffer was completed. Mutex held.
  void Run(virtual_driver::TStream& Stream, uint64_t Frames, std::vector<TWaveCallback>& Signals);
  void RunAll(const TRequest& Request, uint64_t ExtraMicros, std::vector<TWaveCallback>& Signals);
  void Loop();
  void Advance(uint64_t Frames, uint64_t Micros, bool Wait);
};

}  // namespace tonvale
