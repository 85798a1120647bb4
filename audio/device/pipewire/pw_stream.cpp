// SPDX-License-Identifier: MIT
#include "pipewire/pw_stream.h"

#include <spa/utils/result.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "pipewire/pw_format.h"
#include "pipewire/pw_input.h"
#include "pipewire/pw_output.h"

namespace tonvale::pw {

namespace {

// Opens, runs and closes a pw_stream for playback or capture, leaving to the derived class what a
// process cycle does with the data. OpenPwStream builds the derived stream and Connect ties it to
// the server, then waits on the loop until OnStateChanged reports a state that settles the
// outcome. Later the data thread enters through OnProcess, while the loop thread reports failures
// through OnStateChanged, which leads to Gone. Close undoes the attachment and the stream, and has
// to run before the derived part is destroyed. FState belongs to the loop lock, FGone and the
// queues to FLock.
constexpr int kConnectSeconds = 5;

// The graph's quantum the stream asks for: about 40 ms, a power of two of frames.
uint32_t LatencyFrames(uint32_t Rate) {
  // Doubles from 256 until it reaches a 25th of a second: at 48000 Hz the bound is 1920, so 256,
  // 512, 1024, 2048 gives about 43 ms. Low rates overshoot more: 8000 Hz has a bound of 320 and
  // gets 512 frames, 64 ms.
  uint32_t frames = 256;
  while (frames < Rate / 25) frames *= 2;
  return frames;
}

}  // namespace

TPwStream::TPwStream(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target, const WAVEFORMATEX& Format,
                     TWaveCallback Callback, TWaveDirection Direction)
    : TKitStream(Callback),
      FConnection(std::move(Connection)),
      FTarget(Target),
      FFormat(Format),
      FDirection(Direction),
      FAlign(Format.nBlockAlign) {}

// By now the derived part is gone and Process is pure virtual again, so a cycle still running
// would have nothing to call. That is why the derived destructor closes first; this Close then
// returns at FClosed.
TPwStream::~TPwStream() {
  // A derived stream closes in its own destructor; this is the last guard.
  TPwStream::Close();
}

void TPwStream::OnProcess(void* Data) { static_cast<TPwStream*>(Data)->Cycle(); }

void TPwStream::Cycle() {
  bool completed = false;
  {
    std::lock_guard lk(FLock);
    pw_buffer* b = FStream != nullptr ? Pw().pw_stream_dequeue_buffer(FStream) : nullptr;
    if (b == nullptr) return;
    completed = Process(*b);
    Pw().pw_stream_queue_buffer(FStream, b);
  }
  if (completed) FCallback.Signal();
}

// Runs on the loop thread with the loop lock held, so FState and FStateError need no other guard.
// The signal at the end wakes the wait in Connect, which looks at FState again.
void TPwStream::OnStateChanged(void* Data, pw_stream_state, pw_stream_state State, const char* Error) {
  auto* s = static_cast<TPwStream*>(Data);
  s->FState = State;
  if (State == PW_STREAM_STATE_ERROR) {
    s->FStateError = Error != nullptr ? Error : "unknown error";
    s->Gone(s->FTarget.Node, "the PipeWire stream failed: " + s->FStateError);
  }
  Pw().pw_thread_loop_signal(s->FConnection->Loop(), false);
}

void TPwStream::OnIoChanged(void* Data, uint32_t Id, void* Area, uint32_t Size) {
  if (Id != SPA_IO_Position) return;
  auto* s = static_cast<TPwStream*>(Data);
  const bool whole = Area != nullptr && Size >= sizeof(spa_io_position);
  s->FPosition.store(whole ? static_cast<const spa_io_position*>(Area) : nullptr, std::memory_order_release);
}

MMRESULT TPwStream::Connect(std::string& Native) {
  const uint32_t rate = FFormat.nSamplesPerSec;
  const bool output = FDirection == TWaveDirection::Output;
  pw_properties* props = Pw().pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                           output ? "Playback" : "Capture", PW_KEY_MEDIA_ROLE, "Music",
                                           PW_KEY_NODE_NAME, output ? "tonvale-playback" : "tonvale-recording",
                                           nullptr);
  if (props == nullptr) {
    Native = "PipeWire: pw_properties_new: out of memory";
    return MMSYSERR_NOMEM;
  }
  Pw().pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", rate);
  FLatencyFrames = LatencyFrames(rate);
  Pw().pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", FLatencyFrames, rate);
  if (FTarget.Node != SPA_ID_INVALID) {
    Pw().pw_properties_setf(props, PW_KEY_TARGET_OBJECT, "%llu", static_cast<unsigned long long>(FTarget.Serial));
    // A device chosen by the user is that device: when it goes, the stream ends.
    Pw().pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
  }
  if (FTarget.Monitor) Pw().pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");

  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {FormatParam(builder, FFormat)};
  static const pw_stream_events kEvents = {
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = &TPwStream::OnStateChanged,
      .control_info = nullptr,
      .io_changed = &TPwStream::OnIoChanged,
      .param_changed = nullptr,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = &TPwStream::OnProcess,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  FConnection->Lock();
  if (!FConnection->Alive()) {
    FConnection->Unlock();
    Pw().pw_properties_free(props);
    Native = FConnection->LostReason();
    return MMSYSERR_NODRIVER;
  }
  if (FTarget.Node != SPA_ID_INVALID && !FConnection->HasNode(FTarget.Node)) {
    FConnection->Unlock();
    Pw().pw_properties_free(props);
    Native = "PipeWire: " + FTarget.Name + ": the device was removed from the PipeWire server";
    return MMSYSERR_NODRIVER;
  }
  {
    // Taken once so that all the stream holds is published to the data thread, whose process
    // callback takes the lock before it reads anything.
    std::lock_guard lk(FLock);
    FStream = Pw().pw_stream_new(FConnection->Core(), output ? "Tonvale playback" : "Tonvale recording", props);
  }
  if (FStream == nullptr) {
    const int e = errno;
    FConnection->Unlock();
    Native = std::string("PipeWire: pw_stream_new: ") + spa_strerror(-e);
    return e == ENOMEM ? MMSYSERR_NOMEM : MMSYSERR_ERROR;
  }
  Pw().pw_stream_add_listener(FStream, &FListener, &kEvents, this);
  FConnection->Attach(this);
  FAttached = true;
  auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                            PW_STREAM_FLAG_RT_PROCESS | (output ? 0 : PW_STREAM_FLAG_INACTIVE) |
                                            (FTarget.Node != SPA_ID_INVALID ? PW_STREAM_FLAG_DONT_RECONNECT : 0));
  int r = Pw().pw_stream_connect(FStream, output ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
  MMRESULT result = MMSYSERR_NOERROR;
  if (r < 0) {
    Native = std::string("PipeWire: pw_stream_connect: ") + spa_strerror(r);
    result = r == -ENOMEM ? MMSYSERR_NOMEM : MMSYSERR_ERROR;
  } else {
    // Set up once the server made its node (paused, or already streaming).
    while (FState != PW_STREAM_STATE_PAUSED && FState != PW_STREAM_STATE_STREAMING &&
           FState != PW_STREAM_STATE_ERROR && FConnection->Alive())
      if (Pw().pw_thread_loop_timed_wait(FConnection->Loop(), kConnectSeconds) != 0) break;
    if (!FConnection->Alive()) {
      Native = FConnection->LostReason();
      result = MMSYSERR_NODRIVER;
    } else if (FState == PW_STREAM_STATE_ERROR) {
      Native = "PipeWire: " + (FTarget.Name.empty() ? std::string("the default device") : FTarget.Name) +
               ": the server refused the stream: " + FStateError;
      result = FStateError.find("format") != std::string::npos ? WAVERR_BADFORMAT : MMSYSERR_ERROR;
    } else if (FState != PW_STREAM_STATE_PAUSED && FState != PW_STREAM_STATE_STREAMING) {
      Native = "PipeWire: the server did not set the stream up in " + std::to_string(kConnectSeconds) + " s";
      result = MMSYSERR_ERROR;
    }
  }
  FConnection->Unlock();
  return result;
}

MMRESULT TPwStream::Close() {
  {
    std::lock_guard lk(FLock);
    if (FClosed) return MMSYSERR_NOERROR;
    FClosed = true;
  }
  FConnection->Lock();
  if (FAttached) FConnection->Detach(this);
  FAttached = false;
  if (FStream != nullptr) {
    spa_hook_remove(&FListener);
    // Returns once the data thread no longer runs the process callback.
    Pw().pw_stream_destroy(FStream);
    std::lock_guard lk(FLock);
    FStream = nullptr;
  }
  FConnection->Unlock();
  return MMSYSERR_NOERROR;
}

void TPwStream::Gone(uint32_t Node, const std::string& Why) {
  if (Node != SPA_ID_INVALID && Node != FTarget.Node) return;
  {
    std::lock_guard lk(FLock);
    if (!EndStream()) return;
  }
  FStatus.SetNative("PipeWire: " + (FTarget.Name.empty() ? std::string("the default device") : FTarget.Name) + ": " + Why);
  FCallback.Signal();
}

void TPwStream::Perform(uint32_t Requests) {
  if (Requests & kFlush) Flush();
  if (Requests & (kActivate | kDeactivate)) SetActive((Requests & kActivate) != 0);
  if (Requests & kAim) AimLatency(FAimBytes);
}

void TPwStream::Lent(uint32_t Bytes) {
  if (FAimBytes != 0) return;
  FAimBytes = Bytes;
  Request(kAim);
}

// Must not be called with FLock held, since the loop lock comes first in the order; Guarded
// therefore calls it, like Flush, after releasing FLock.
void TPwStream::SetActive(bool Active) {
  FConnection->Lock();
  if (FStream != nullptr) Pw().pw_stream_set_active(FStream, Active);
  FConnection->Unlock();
}

void TPwStream::Flush() {
  FConnection->Lock();
  if (FStream != nullptr) Pw().pw_stream_flush(FStream, false);
  FConnection->Unlock();
}

void TPwStream::AimLatency(uint32_t Bytes) {
  const uint32_t frames = std::clamp<uint32_t>(Bytes / FAlign, 1, LatencyFrames(FFormat.nSamplesPerSec));
  if (frames == FLatencyFrames) return;
  FLatencyFrames = frames;
  char value[32];
  std::snprintf(value, sizeof value, "%u/%u", frames, FFormat.nSamplesPerSec);
  const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, value);
  const spa_dict dict = SPA_DICT_INIT(&item, 1);
  FConnection->Lock();
  if (FStream != nullptr) Pw().pw_stream_update_properties(FStream, &dict);
  FConnection->Unlock();
}

MMRESULT TPwStream::GetLatency(TWaveLatency& Latency) {
  const spa_io_position* p = Position();
  uint64_t quantum = 0;
  if (p != nullptr && p->clock.rate.denom != 0)
    quantum = p->clock.duration * p->clock.rate.num * FFormat.nSamplesPerSec / p->clock.rate.denom;
  return Guarded([&] {
    Latency = {static_cast<uint32_t>(quantum), static_cast<uint32_t>(DelayBytes() / FAlign)};
    return MMSYSERR_NOERROR;
  });
}

uint64_t TPwStream::DelayBytes() {
  pw_time t{};
  // A zero denominator means there is no clock to convert with yet; the delay then counts as none
  // instead of dividing by zero.
  if (FStream == nullptr || Pw().pw_stream_get_time_n(FStream, &t, sizeof t) < 0 || t.rate.denom == 0) return 0;
  // A negative delay would turn into a huge number in the unsigned cast below.
  if (t.delay < 0) t.delay = 0;
  // The delay is in the graph's time; the stream's frames may run at another rate. Buffers still
  // queued in the stream (counted in frames) and the resampler's frames come before it.
  const uint64_t frames = static_cast<uint64_t>(t.delay) * t.rate.num * FFormat.nSamplesPerSec / t.rate.denom +
                          t.buffered + t.queued;
  // For example, a delay of 1024 at 1/48000 on a 44100 Hz stream is 1024 * 44100 / 48000 = 940
  // frames; with nothing buffered or queued and 4-byte frames that makes 3760 bytes.
  return frames * FAlign;
}

MMRESULT OpenPwStream(TWaveDirection Direction, std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target,
                      const WAVEFORMATEX& Format, TWaveCallback Callback, std::unique_ptr<TWaveStream>& Stream,
                      std::string& Native) {
  std::unique_ptr<TPwStream> stream;
  try {
    if (Direction == TWaveDirection::Output)
      stream = MakePwOutput(std::move(Connection), Target, Format, Callback);
    else
      stream = MakePwInput(std::move(Connection), Target, Format, Callback);
  } catch (const std::bad_alloc&) {
    Native = "PipeWire: the stream's buffers: out of memory";
    return MMSYSERR_NOMEM;
  }
  // Connect has released the loop lock on each of its returns, so the destructor's Close can take
  // it again. Stream is assigned only on success.
  if (MMRESULT r = stream->Connect(Native)) return r;  // destroyed here: nothing stays open
  Stream = std::move(stream);
  return MMSYSERR_NOERROR;
}

}  // namespace tonvale::pw
