// SPDX-License-Identifier: MIT
#pragma once
// An open virtual device.
#include <optional>

#include "kit/kit_stream.h"
#include "virtual_core.h"

namespace tonvale::virtual_driver {

class TVirtualStream : public kit::TKitStream {
 public:
  TVirtualStream(std::shared_ptr<TVirtualDriver::TCore> Core, std::shared_ptr<TStream> Stream);
  ~TVirtualStream() override;

  MMRESULT Submit(WAVEHDR* Header) override;
  MMRESULT Reset() override;
  MMRESULT Start() override;
  MMRESULT Stop() override;
  MMRESULT Pause() override;
  MMRESULT Restart() override;
  MMRESULT BreakLoop() override;
  MMRESULT GetPosition(MMTIME& Time) override;
  MMRESULT GetPosition64(TWavePosition& Position) override;
  MMRESULT GetVolume(uint32_t& Volume) override;
  MMRESULT SetVolume(uint32_t Volume) override;
  MMRESULT GetPitch(uint32_t& Pitch) override;
  MMRESULT SetPitch(uint32_t Pitch) override;
  MMRESULT GetPlaybackRate(uint32_t& Rate) override;
  MMRESULT SetPlaybackRate(uint32_t Rate) override;
  MMRESULT Close() override;
  std::string NativeError() const override;

 private:
  // The kit's guard, on the core's lock (an unplugged device is gone), for a call of one
  // direction only (Only; the other answers MMSYSERR_NOTSUPPORTED): Body(TStream&, bool& Signal)
  // runs and gives the result; when it set Signal, the callback is signalled after the lock.
  template <typename TBody>
  MMRESULT Guarded(std::optional<TWaveDirection> Only, TBody&& Body);
  bool Ended() const override { return FStream->Unplugged; }
  // Reads or writes the volume, pitch or rate, which the device's support bit allows.
  MMRESULT Value(uint32_t Support, uint32_t* Get, const uint32_t* Set);

  std::shared_ptr<TVirtualDriver::TCore> FCore;
  std::shared_ptr<TStream> FStream;
};

}  // namespace tonvale::virtual_driver
