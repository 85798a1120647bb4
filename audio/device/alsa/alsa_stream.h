#pragma once
// What the output and input streams share: the PCM, the lock that serialises every PCM call
// and every touch of a queued buffer, the one I/O thread per open device, xrun counts and the
// native error.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alsa/alsa_pcm.h"
#include "tonvale/wave_driver.h"

namespace tonvale::alsa {

class TAlsaStream : public TWaveStream {
 public:
  ~TAlsaStream() override;
  MMRESULT Close() override;
  TWaveXrunStats XrunStats() const override;
  std::string NativeError() const override;

 protected:
  TAlsaStream(std::unique_ptr<TAlsaPcm> Pcm, const WAVEFORMATEX& Format, TWaveCallback Callback);

  // How the I/O thread waits after a step: on the PCM's descriptors or only on a wake-up,
  // at most TimeoutMs (-1: until woken).
  struct TWait {
    bool Device = false;
    int TimeoutMs = -1;
  };
  // One round of I/O; runs on the I/O thread with FLock held.
  virtual TWait Step() = 0;
  // Ends the stream after the device failed for good (unplugged, server gone): queued buffers
  // come back done with what they hold. FLock held.
  virtual void EndQueued() = 0;

  // Starts the I/O thread; the derived constructor calls it last.
  void StartThread();
  // Wakes the I/O thread (any thread).
  void Wake();
  // Asks for the callback's signal; given once FLock is released (by the I/O thread, or by
  // the caller through SignalIfPending).
  void RequestSignal() { FSignalPending = true; }
  void SignalIfPending();  // FLock must NOT be held
  // A negative result of a PCM call: records the native error; for errors that end the device
  // (anything but -EAGAIN, -EINTR, -EPIPE, -ESTRPIPE) ends the stream. Returns true if gone.
  bool Fail(const char* Call, int Error);
  void CountXrun(uint64_t Frames);
  void SetNative(std::string Text);
  int PeriodMs() const;

  std::unique_ptr<TAlsaPcm> FPcm;
  const WAVEFORMATEX FFormat;
  const TWaveCallback FCallback;
  const uint32_t FBlockAlign;
  std::mutex FLock;
  bool FGone = false;
  bool FClosed = false;

 private:
  void Run();

  std::thread FThread;
  int FWakeFd = -1;
  bool FQuit = false;
  bool FSignalPending = false;
  std::atomic<uint64_t> FXrunCount{0};
  std::atomic<uint64_t> FXrunFrames{0};
  mutable std::mutex FNativeLock;
  std::string FNative;
  std::vector<pollfd> FFds;
};

}  // namespace tonvale::alsa
