// SPDX-License-Identifier: MIT
#pragma once
// An open virtual device.
#include <optional>

#include "virtual_core.h"

namespace tonvale::virtual_driver {

class TVirtualStream : public TWaveStream {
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
  MMRESULT GetVolume(uint32_t& Volume) override;
  MMRESULT SetVolume(uint32_t Volume) override;
  MMRESULT GetPitch(uint32_t& Pitch) override;
  MMRESULT SetPitch(uint32_t Pitch) override;
  MMRESULT GetPlaybackRate(uint32_t& Rate) override;
  MMRESULT SetPlaybackRate(uint32_t Rate) override;
  MMRESULT Close() override;
  TWaveXrunStats XrunStats() const override;
  std::string NativeError() const override;

 private:
  // The one guard of the calls on an open stream, with the core's lock held: a call for the
  // other direction only (Only) answers MMSYSERR_NOTSUPPORTED, and once the device is unplugged
  // every call MMSYSERR_NODRIVER; otherwise Body(TStream&, bool& Signal) runs and gives the
  // result. When it set Signal, the stream's callback is signalled after the lock is released.
  template <typename TBody>
  MMRESULT Guarded(std::optional<TWaveDirection> Only, TBody&& Body);
  // Reads or writes the volume, pitch or rate, which the device's support bit allows.
  MMRESULT Value(uint32_t Support, uint32_t* Get, const uint32_t* Set);

  std::shared_ptr<TVirtualDriver::TCore> FCore;
  std::shared_ptr<TStream> FStream;
};

}  // namespace tonvale::virtual_driver
