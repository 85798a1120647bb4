// SPDX-License-Identifier: MIT
// An open virtual device, and how time passes on it.
#include "virtual_stream.h"

#include <algorithm>
#include <optional>

#include "kit/position.h"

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
      if (S.Device->Setup.Keep) S.Device->Recorded.insert(S.Device->Recorded.end(), cursor, cursor + n);
    }
    S.Queue.Advance(n);
    S.Position += n;
    bytes -= n;
    if (S.Queue.HeadRemaining() == 0) {
      S.Queue.CompleteHead(S.Direction);
      completed = true;
    }
  }
  // Time with nothing to play or nowhere to record, once fed, is an xrun if the owner goes on
  // (Submit counts it); running out at the end of the owner's data is none.
  if (bytes > 0 && S.Fed) S.GapFrames += bytes / S.Format.nBlockAlign;
  if (completed) Signals.push_back(S.Callback);
}

namespace virtual_driver {

namespace {

// Forgets the time run out since the owner's last buffer: an xrun only if Submit counted it.
void EndGap(TStream& S) { S.GapFrames = 0; }

}  // namespace

TVirtualStream::TVirtualStream(std::shared_ptr<TVirtualDriver::TCore> Core, std::shared_ptr<TStream> Stream)
    : TKitStream(Stream->Callback, &Core->Mutex), FCore(std::move(Core)), FStream(std::move(Stream)) {}

// A stream destroyed without Close still leaves the core's list, so the clock thread stops running
// it.
TVirtualStream::~TVirtualStream() { Close(); }

template <typename TBody>
MMRESULT TVirtualStream::Guarded(std::optional<TWaveDirection> Only, TBody&& Body) {
  if (Only && FStream->Direction != *Only) return MMSYSERR_NOTSUPPORTED;
  return TKitStream::Guarded([&] {
    bool signal = false;
    const MMRESULT result = Body(*FStream, signal);
    if (signal) RequestSignal();
    return result;
  });
}

MMRESULT TVirtualStream::Submit(WAVEHDR* Header) {
  return Guarded(std::nullopt, [&](TStream& S, bool&) {
    S.Queue.Push(Header);
    if (S.GapFrames > 0) FStatus.CountXrun(S.GapFrames);
    S.Fed = true;
    EndGap(S);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TVirtualStream::Reset() {
  return Guarded(std::nullopt, [](TStream& S, bool& Signal) {
    Signal = !S.Queue.Empty();
    S.Queue.CompleteAll(S.Direction);
    S.Paused = false;
    S.Running = false;
    S.Position = 0;
    S.Fed = false;
    EndGap(S);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TVirtualStream::Start() {
  return Guarded(TWaveDirection::Input, [](TStream& S, bool&) {
    if (!S.Running) {
      S.Fed = !S.Queue.Empty();
      EndGap(S);
    }
    S.Running = true;
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TVirtualStream::Stop() {
  return Guarded(TWaveDirection::Input, [](TStream& S, bool& Signal) {
    S.Running = false;
    EndGap(S);
    Signal = S.Queue.CompleteStartedHead(S.Direction);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TVirtualStream::Pause() {
  return Guarded(TWaveDirection::Output, [](TStream& S, bool&) {
    S.Paused = true;
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TVirtualStream::Restart() {
  return Guarded(TWaveDirection::Output, [](TStream& S, bool&) {
    S.Paused = false;
    return MMSYSERR_NOERROR;
  });
}

// Does nothing on an open stream but answer success, after the usual check for an unplugged
// device.
MMRESULT TVirtualStream::BreakLoop() {
  return Guarded(std::nullopt, [](TStream&, bool&) { return MMSYSERR_NOERROR; });
}

MMRESULT TVirtualStream::GetPosition(MMTIME& Time) {
  return Guarded(std::nullopt, [&](TStream& S, bool&) {
    kit::FillPosition(Time, S.Position, S.Format, {true, S.Device->Setup.PositionFormat});
    return MMSYSERR_NOERROR;
  });
}

MMRESULT TVirtualStream::GetPosition64(TWavePosition& Position) {
  return Guarded(std::nullopt, [&](TStream& S, bool&) {
    Position = kit::Position64(S.Position, S.Format);
    return MMSYSERR_NOERROR;
  });
}

// The support bit selects the field as well as the permission, and what is neither volume nor
// pitch means the rate. Pitch and rate are stored and read back; Run doesn't use them.
MMRESULT TVirtualStream::Value(uint32_t Support, uint32_t* Get, const uint32_t* Set) {
  return Guarded(TWaveDirection::Output, [&](TStream& S, bool&) {
    if (!(S.Device->Setup.Support & Support)) return MMSYSERR_NOTSUPPORTED;
    uint32_t& value = Support == WAVECAPS_VOLUME ? S.Volume : Support == WAVECAPS_PITCH ? S.Pitch : S.Rate;
    if (Get) *Get = value;
    if (Set) value = *Set;
    return MMSYSERR_NOERROR;
  });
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

// Doesn't go through Guarded, so an unplugged stream can still be closed, and a second Close
// succeeds. Queued buffers aren't completed here; CloseWave refuses before this point while any is
// still in the queue.
MMRESULT TVirtualStream::Close() {
  std::lock_guard lock(FCore->Mutex);
  if (FStream->Closed) return MMSYSERR_NOERROR;
  FStream->Closed = true;
  auto& streams = FCore->Streams;
  streams.erase(std::remove(streams.begin(), streams.end(), FStream), streams.end());
  return MMSYSERR_NOERROR;
}

std::string TVirtualStream::NativeError() const {
  std::lock_guard lock(FCore->Mutex);
  return FStream->Unplugged ? "virtual device unplugged" : "";
}

}  // namespace virtual_driver
}  // namespace tonvale
