// An open virtual device, and how time passes on it.
#include "virtual_stream.h"

#include <algorithm>

namespace tonvale {

using virtual_driver::TStream;

void TVirtualDriver::TCore::Run(TStream& S, uint64_t Frames, std::vector<TWaveCallback>& Signals) {
  if (S.Unplugged || S.Closed || Frames == 0) return;
  const bool output = S.Direction == TWaveDirection::Output;
  if (output ? S.Paused : !S.Running) return;
  uint64_t bytes = Frames * S.Format.nBlockAlign;
  bool completed = false;
  while (bytes > 0 && !S.Queue.Empty()) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, S.Queue.HeadRemaining()));
    uint8_t* cursor = S.Queue.HeadCursor();
    if (output) {
      virtual_driver::CapturePlayed(S, cursor, n);
    } else {
      if (S.Device->Setup.Source)
        S.Device->Setup.Source(S.SourceOffset, cursor, n);
      else
        std::fill_n(cursor, n, uint8_t{0});
      S.SourceOffset += n;
      S.Device->Recorded.insert(S.Device->Recorded.end(), cursor, cursor + n);
    }
    S.Queue.Advance(n);
    S.Position += n;
    bytes -= n;
    if (S.Queue.HeadRemaining() == 0) {
      S.Queue.CompleteHead(S.Direction);
      completed = true;
    }
  }
  // Time with nothing to play (once fed) or nowhere to record is an xrun.
  if (bytes > 0 && (!output || S.Fed)) {
    if (!S.Starved) ++S.Xruns.Count;
    S.Starved = true;
    S.Xruns.Frames += bytes / S.Format.nBlockAlign;
  }
  if (completed) Signals.push_back(S.Callback);
}

namespace virtual_driver {

TVirtualStream::TVirtualStream(std::shared_ptr<TVirtualDriver::TCore> Core, std::shared_ptr<TStream> Stream)
    : FCore(std::move(Core)), FStream(std::move(Stream)) {}

TVirtualStream::~TVirtualStream() { Close(); }

MMRESULT TVirtualStream::Submit(WAVEHDR* Header) {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Unplugged) return MMSYSERR_NODRIVER;
  FStream->Queue.Push(Header);
  FStream->Fed = true;
  FStream->Starved = false;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::Reset() {
  TWaveCallback signal;
  {
    std::lock_guard lock(FCore->Mutex);
    if (FStream->Unplugged) return MMSYSERR_NODRIVER;
    bool any = !FStream->Queue.Empty();
    FStream->Queue.CompleteAll(FStream->Direction);
    FStream->Paused = false;
    FStream->Running = false;
    FStream->Position = 0;
    FStream->Fed = false;
    FStream->Starved = false;
    if (any) signal = FStream->Callback;
  }
  signal.Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::Start() {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Direction != TWaveDirection::Input) return MMSYSERR_NOTSUPPORTED;
  if (FStream->Unplugged) return MMSYSERR_NODRIVER;
  if (!FStream->Running) FStream->Starved = false;
  FStream->Running = true;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::Stop() {
  TWaveCallback signal;
  {
    std::lock_guard lock(FCore->Mutex);
    if (FStream->Direction != TWaveDirection::Input) return MMSYSERR_NOTSUPPORTED;
    if (FStream->Unplugged) return MMSYSERR_NODRIVER;
    FStream->Running = false;
    FStream->Starved = false;
    if (FStream->Queue.CompleteStartedHead(FStream->Direction)) signal = FStream->Callback;
  }
  signal.Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::Pause() {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Direction != TWaveDirection::Output) return MMSYSERR_NOTSUPPORTED;
  if (FStream->Unplugged) return MMSYSERR_NODRIVER;
  FStream->Paused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::Restart() {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Direction != TWaveDirection::Output) return MMSYSERR_NOTSUPPORTED;
  if (FStream->Unplugged) return MMSYSERR_NODRIVER;
  FStream->Paused = false;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::BreakLoop() {
  std::lock_guard lock(FCore->Mutex);
  return FStream->Unplugged ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::GetPosition(MMTIME& Time) {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Unplugged) return MMSYSERR_NODRIVER;
  FillPosition(Time, FStream->Position, FStream->Format, FStream->Device->Setup.PositionFormat);
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::Value(uint32_t Support, uint32_t* Get, const uint32_t* Set) {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Direction != TWaveDirection::Output) return MMSYSERR_NOTSUPPORTED;
  if (FStream->Unplugged) return MMSYSERR_NODRIVER;
  if (!(FStream->Device->Setup.Support & Support)) return MMSYSERR_NOTSUPPORTED;
  uint32_t& value = Support == WAVECAPS_VOLUME ? FStream->Volume
                    : Support == WAVECAPS_PITCH ? FStream->Pitch
                                                : FStream->Rate;
  if (Get) *Get = value;
  if (Set) value = *Set;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualStream::GetVolume(uint32_t& Volume) { return Value(WAVECAPS_VOLUME, &Volume, nullptr); }
MMRESULT TVirtualStream::SetVolume(uint32_t Volume) { return Value(WAVECAPS_VOLUME, nullptr, &Volume); }
MMRESULT TVirtualStream::GetPitch(uint32_t& Pitch) { return Value(WAVECAPS_PITCH, &Pitch, nullptr); }
MMRESULT TVirtualStream::SetPitch(uint32_t Pitch) { return Value(WAVECAPS_PITCH, nullptr, &Pitch); }
MMRESULT TVirtualStream::GetPlaybackRate(uint32_t& Rate) {
  return Value(WAVECAPS_PLAYBACKRATE, &Rate, nullptr);
}
MMRESULT TVirtualStream::SetPlaybackRate(uint32_t Rate) {
  return Value(WAVECAPS_PLAYBACKRATE, nullptr, &Rate);
}

MMRESULT TVirtualStream::Close() {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Closed) return MMSYSERR_NOERROR;
  FStream->Closed = true;
  auto& streams = FCore->Streams;
  streams.erase(std::remove(streams.begin(), streams.end(), FStream), streams.end());
  return MMSYSERR_NOERROR;
}

TWaveXrunStats TVirtualStream::XrunStats() const {
  std::lock_guard lock(FCore->Mutex);
  return FStream->Xruns;
}

std::string TVirtualStream::NativeError() const {
  std::lock_guard lock(FCore->Mutex);
  return FStream->Unplugged ? "virtual device unplugged" : "";
}

}  // namespace virtual_driver
}  // namespace tonvale
