// SPDX-License-Identifier: MIT
#pragma once
// An open PipeWire device: one pw_stream on the driver's connection. Its process callback runs
// on the server's data thread (PW_STREAM_FLAG_RT_PROCESS) and copies straight between the
// owner's lent buffers and the server's buffer; it allocates nothing, takes only the stream's
// lock (which the caller's thread holds for a few queue steps at a time), and makes no system
// call but the completion signal.
//
// Locks: the loop lock (the connection's) is taken before the stream's lock, never after it;
// the process callback takes only the stream's lock.
//
// A device gone (its node removed, the server stopped, the stream failed) ends the queued
// buffers as done with what they hold, signals, and answers every later call but Close with
// MMSYSERR_NODRIVER (the kit's guard); NativeError says what happened.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <spa/node/io.h>

#include "kit/stream_kit.h"
#include "pipewire/pw_connection.h"

namespace tonvale::pw {

// What a stream connects to.
struct TPwTarget {
  uint32_t Node = SPA_ID_INVALID;  // SPA_ID_INVALID: none, the session manager routes it
  uint64_t Serial = 0;
  bool Monitor = false;  // capture what the sink plays
  std::string Name;      // the device's full name, for native errors
};

class TPwStream : public kit::TKitStream, public TPwGoneListener {
 public:
  ~TPwStream() override;
  MMRESULT Close() override;
  // The graph's quantum now and the delay the server reports, in the stream's frames.
  MMRESULT GetLatency(TWaveLatency& Latency) override;
  void Gone(uint32_t Node, const std::string& Why) override;

 protected:
  TPwStream(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target, const WAVEFORMATEX& Format,
            TWaveCallback Callback, TWaveDirection Direction);
  friend MMRESULT OpenPwStream(TWaveDirection, std::shared_ptr<TPwConnection>, const TPwTarget&,
                               const WAVEFORMATEX&, TWaveCallback, std::unique_ptr<TWaveStream>&, std::string&);

  // Data thread, FLock held: fills or empties one of the server's buffers, which is then queued
  // back; true when a lent buffer completed (the callback is signalled after FLock).
  virtual bool Process(pw_buffer& Buffer) = 0;

  // Creates and connects the stream and waits until the server set it up. Loop lock NOT held.
  MMRESULT Connect(std::string& Native);
  // Sets the stream active or inactive (takes the loop lock).
  void SetActive(bool Active);
  // Drops what the server still holds of the stream (takes the loop lock).
  void Flush();
  // FLock held: a buffer of Bytes was lent; the first asks the graph for a quantum as long
  // (AimLatency, once FLock is released).
  void Lent(uint32_t Bytes);
  // The graph's clock in the current cycle (data thread); null until the server gave it.
  const spa_io_position* Position() const { return FPosition.load(std::memory_order_acquire); }
  // The delay the server reports for the stream and what is queued in it, in the stream's bytes
  // (data thread or any).
  uint64_t DelayBytes();
  // What a call may ask for besides the signal (kit::TKitStream::Request), done in this order
  // once FLock is released: drop what the server holds, set the stream active or inactive, ask
  // for the latency of the first buffer lent.
  static constexpr uint32_t kFlush = 2, kActivate = 4, kDeactivate = 8, kAim = 16;

  const std::shared_ptr<TPwConnection> FConnection;
  const TPwTarget FTarget;
  const WAVEFORMATEX FFormat;
  const TWaveDirection FDirection;
  const uint32_t FAlign;
  pw_stream* FStream = nullptr;

 private:
  static void OnProcess(void* Data);
  void Cycle();
  static void OnStateChanged(void* Data, pw_stream_state Old, pw_stream_state State, const char* Error);
  static void OnIoChanged(void* Data, uint32_t Id, void* Area, uint32_t Size);
  void Perform(uint32_t Requests) override;
  // The first buffer lent, of Bytes, asks the graph for a quantum as long, at most the one asked
  // for at open (takes the loop lock when that changes the request).
  void AimLatency(uint32_t Bytes);

  uint32_t FLatencyFrames = 0;  // what node.latency asks for; the caller's thread
  uint32_t FAimBytes = 0;       // the first buffer's length (0: none lent yet); FLock
  spa_hook FListener{};
  bool FAttached = false;
  pw_stream_state FState = PW_STREAM_STATE_UNCONNECTED;  // loop lock
  std::string FStateError;                               // loop lock
  std::atomic<const spa_io_position*> FPosition{nullptr};
};

// Opens a stream of Direction on Target. On failure nothing stays open and Native says why.
MMRESULT OpenPwStream(TWaveDirection Direction, std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target,
                      const WAVEFORMATEX& Format, TWaveCallback Callback, std::unique_ptr<TWaveStream>& Stream,
                      std::string& Native);

}  // namespace tonvale::pw
