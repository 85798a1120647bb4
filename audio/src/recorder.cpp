#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"
#include "tonvale/platform/text.h"

namespace tonvale {
namespace {

MMRESULT InputDeviceName(int32_t Device, std::string& Name) {
  WAVEINCAPSW caps{};
  const MMRESULT result = waveInGetDevCapsW(Device, &caps, sizeof(caps));
  if (result == MMSYSERR_NOERROR) Name = Utf16ZToUtf8(caps.szPname, MAXPNAMELEN);
  return result;
}

const TWaveFamily InputFamily{
    "Can't perform this operation on a closed recorder",
    "Can't perform this operation on an opened recorder",
    waveInGetErrorTextW,
    waveInGetNumDevs,
    InputDeviceName,
    waveInOpen,
    waveInClose,
    waveInPrepareHeader,
    waveInUnprepareHeader,
    waveInAddBuffer,
    waveInReset,
    waveInGetPosition,
    waveInGetNativeError,
    true,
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
  ProcessDone(false);
}

void TFRecorder::Reset() { ReturnAll(); }

}  // namespace tonvale
