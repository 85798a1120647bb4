// SPDX-License-Identifier: MIT
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"
#include "wave_family.h"

namespace tonvale {
namespace {

const TWaveFamily InputFamily{
    .ClosedMessage = "Can't perform this operation on a closed recorder",
    .OpenedMessage = "Can't perform this operation on an opened recorder",
    .ErrorText = waveInGetErrorTextW,
    .NumDevs = waveInGetNumDevs,
    .DeviceName = DeviceNameOf<WAVEINCAPSW, waveInGetDevCapsW>,
    .FullName = waveInGetDeviceName,
    .Open = waveInOpen,
    .Close = waveInClose,
    .Prepare = waveInPrepareHeader,
    .Unprepare = waveInUnprepareHeader,
    .Submit = waveInAddBuffer,
    .Reset = waveInReset,
    .GetPosition = waveInGetPosition,
    .GetPosition64 = waveInGetPosition64,
    .GetLatency = waveInGetLatency,
    .NativeError = waveInGetNativeError,
    .XrunStats = waveInGetXrunStats,
    .ReportsRecorded = true,
};

}  // namespace

TFRecorder::TFRecorder(TComponent* AOwner) : TFWaveComponent(AOwner, InputFamily) {
  FCapabilities = new TRecorderCapabilities(this);
  FDataFormat = new TDataFormat;
}

TFRecorder::~TFRecorder() {
  CloseContained();
  delete FCapabilities;
  FCapabilities = nullptr;
}

void TFRecorder::Start() {
  CheckOpened();
  Check(waveInStart(FHandle));
  QueueBuffers();
}

void TFRecorder::Stop() {
  CheckOpened();
  Check(waveInStop(FHandle));
  // The ring keeps the headers the device has not begun: they are neither zeroed nor submitted
  // again, and the pass that finds them done after the next Start (or Reset, Close) hands them
  // back. Only free slots are filled meanwhile.
  const THandingBack handingBack(*this);
  ProcessDone(false);
}

void TFRecorder::Reset() { ReturnAll(); }

}  // namespace tonvale
