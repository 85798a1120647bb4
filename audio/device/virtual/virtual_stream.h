#pragma once
// An open virtual device.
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
  // Reads or writes the volume, pitch or rate, which the device's support bit allows.
  MMRESULT Value(uint32_t Support, uint32_t* Get, const uint32_t* Set);

  std::shared_ptr<TVirtualDriver::TCore> FCore;
  std::shared_ptr<TStream> FStream;
};

}  // namespace tonvale::virtual_driver
