// SPDX-License-Identifier: MIT
#pragma once
// The fixture of the server tests: the shared server made current, a fresh driver (ALSA unless
// the test names another), and the
// waveform calls a test strings together (open by name, queue buffers, wait, read the sink).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "sound_server.h"
#include "tonvale/wave_driver.h"
#include "tonvale/waveform.h"

namespace tonvale::server {

inline WAVEFORMATEX Pcm16(uint16_t Channels, uint32_t Rate) {
  const uint16_t align = static_cast<uint16_t>(Channels * 2);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * align, align, 16, 0};
}

inline uint32_t Flags(const WAVEHDR* h) {
  return std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwFlags).load(std::memory_order_acquire);
}
inline uint32_t Recorded(const WAVEHDR* h) {
  return std::atomic_ref<uint32_t>(const_cast<WAVEHDR*>(h)->dwBytesRecorded).load(std::memory_order_acquire);
}
inline bool Done(const WAVEHDR* h) { return (Flags(h) & WHDR_DONE) != 0; }

// "The first mismatch at byte N" or empty: a readable verdict for exact comparisons.
std::string Mismatch(const std::vector<uint8_t>& Got, size_t At, const std::vector<uint8_t>& Want);

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : FServer(TSoundServer::Shared()) {}
  void SetUp() override;
  void TearDown() override;

  // Uses Server instead of the shared one from now on (made current, driver renewed).
  void Use(TSoundServer& Server);
  // Starts a server of the test's own (FPrivate, stopped after TearDown) and uses it; skips the
  // test where PipeWire's programs are missing. The caller checks IsSkipped() and
  // HasFatalFailure() after it.
  void UsePrivateServer();

  // The device whose name is Name, or -2.
  int32_t OutputNamed(const std::u16string& Name);
  int32_t InputNamed(const std::u16string& Name);

  HWAVEOUT OpenOut(int32_t Device, const WAVEFORMATEX& Format);
  HWAVEIN OpenIn(int32_t Device, const WAVEFORMATEX& Format);
  // A prepared header over a copy of Data (or Size bytes of 0xEE).
  WAVEHDR* Header(HWAVEOUT Out, const uint8_t* Data, uint32_t Size);
  WAVEHDR* InHeader(HWAVEIN In, uint32_t Size);
  // An input kept recording: its buffers are given back to the device as soon as they are read,
  // and what they held is appended to Got in order.
  struct TRecordLoop {
    HWAVEIN In = 0;
    std::deque<WAVEHDR*> Queued;
    std::vector<uint8_t> Got;
    // Takes every buffer done so far, oldest first. Returns false (so it can be a wait's
    // condition that only lets time pass).
    bool Collect();
  };
  // Queues Count buffers of Size bytes on In and starts it; false when the device refused.
  bool StartRecordLoop(TRecordLoop& Loop, HWAVEIN In, int Count, uint32_t Size);
  // Plays Data in buffers of Chunk bytes, queued all at once; true once the last came back.
  bool PlayAll(HWAVEOUT Out, const std::vector<uint8_t>& Data, uint32_t Chunk);
  // Waits on the completion event until Cond holds (at most Timeout).
  bool WaitUntil(const std::function<bool()>& Cond, std::chrono::milliseconds Timeout = std::chrono::seconds(20));

  // Runs pw-cli with Args on the current server; its output.
  std::string PwCli(const std::vector<std::string>& Args);

  // Starts recording the sink (or the source) and waits until the recording runs.
  TChild RecordSink(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits = 16);
  TChild RecordSource(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits = 16);

  // The sink recorded twice, by two recorders of their own. A recorder on a busy machine can miss
  // a cycle of the server; what the sink itself was given shows in both.
  struct TSinkCapture {
    TChild Recorder[2];
    std::string File[2];
  };
  TSinkCapture RecordSinkTwice(uint32_t Rate, uint16_t Channels, const std::string& Name, uint16_t Bits = 16);
  // "" when Got holds Fed exactly after its leading silence, or else exactly what an independent
  // recorder of the source (WitnessFile) heard of it: the server lost part of the feed for both.
  // Otherwise what is wrong.
  static std::string FedAudioVerdict(const std::vector<uint8_t>& Got, const std::vector<uint8_t>& Fed,
                                     const std::string& WitnessFile);
  // Stops the recorders; "" when at least one of them holds Played exactly (after leading
  // silence), else what is wrong with each. At[i]: where Played begins in recording i, or -1.
  std::string StopAndCompare(TSinkCapture& Capture, const std::vector<uint8_t>& Played, int64_t At[2]);
  // Stops the recorders; "" when every byte of Played reached at least one of them, in order: a
  // recorder that misses a cycle of a busy server skips it, the sink does not (a byte the sink
  // never got is missing from both). Else where the first byte missing from both is.
  std::string StopAndCheckCoverage(TSinkCapture& Capture, const std::vector<uint8_t>& Played, uint16_t FrameBytes);

  TSoundServer FServer;
  TSoundServer* FCurrent = &FServer;
  std::optional<TSoundServer> FPrivate;
  // The driver the test runs through (set before SetUp).
  std::string FDriverName = "alsa";
  HANDLE FEvent = 0;

 private:
  struct TBuffer {
    std::vector<uint8_t> Data;
    WAVEHDR Header{};
    HWAVEOUT Out = 0;
    HWAVEIN In = 0;
  };
  std::list<TBuffer> FBuffers;
  std::vector<HWAVEOUT> FOuts;
  std::vector<HWAVEIN> FIns;
};

}  // namespace tonvale::server
