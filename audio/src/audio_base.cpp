// SPDX-License-Identifier: MIT
#include <new>
#include <system_error>

#include "tonvale/audio.h"

namespace tonvale {

// ---- TAudioThread -------------------------------------------------------------------------

TAudioThread::TAudioThread(TFAudio* Audio) : FAudio(Audio) {
  AllocateEvent();
  SetPriority(TThreadPriority::tpHighest);
  try {
    Start();
  } catch (...) {
    FreeEvent();
    throw;
  }
}

TAudioThread::~TAudioThread() {
  // Only ever destroyed once its loop has ended (TThread::Release); make sure of it otherwise.
  if (!Finished()) {
    Stop();
    WaitFor();
  }
  FreeEvent();
}

void TAudioThread::AllocateEvent() {
  const HANDLE event = CreateEventW(nullptr, false, false, nullptr);
  FEvent.store(event, std::memory_order_release);
  CheckOS(event != 0);
  // A failure without a last error still leaves no event: there is no worker without one.
  if (event == 0) RaiseAudioError(0, "Can't create thread");
}

void TAudioThread::FreeEvent() {
  const HANDLE event = FEvent.exchange(0, std::memory_order_acq_rel);
  if (event != 0) CloseHandle(event);
}

void TAudioThread::Stop() { Terminate(); }

void TAudioThread::TerminatedSet() {
  // The handle table makes a signal on an event the worker has just closed fail cleanly.
  const HANDLE event = Event();
  if (event != 0) SetEvent(event);
}

void TAudioThread::Execute() {
  TFAudio* const audio = FAudio;
  const std::function<void()> pass = [audio] { audio->SyncProcessDone(); };
  try {
    // A signal taken runs one pass; the wait for the next signal begins while the pass is queued,
    // and a signal that comes before the pass ended runs the next pass without waking the worker.
    // No event to wait on ends the worker rather than spin.
    uint32_t wait = WAIT_TIMEOUT;
    while (!Terminated() && wait != WAIT_FAILED)
      wait = wait == WAIT_OBJECT_0 ? SynchronizeWhileSignalled(pass, audio, Event()) : WaitForSingleObject(Event(), INFINITE);
  } catch (...) {
    // A failed pass ends the worker without being shown anywhere.
    FreeEvent();
    throw;
  }
  FreeEvent();
}

// ---- TFAudio ------------------------------------------------------------------------------

TFAudio::TFAudio(TComponent* AOwner) : TComponent(AOwner) {}

TFAudio::~TFAudio() {
  // A worker left by a failed open is stopped too; then no queued pass may reach this object.
  StopThread();
  TThread::RemoveQueuedEvents(this);
}

std::string TFAudio::About() const { return "Version 1.4 - Tonvale audio components for Linux"; }

void TFAudio::SetAbout(const std::string& /*Value*/) {}

void TFAudio::SetDataFormat(TDataFormat* /*Value*/) {}

void TFAudio::SyncProcessDone() { ProcessDone(true); }

void TFAudio::StartThread() {
  if (FThread != nullptr) return;
  try {
    FThread = new TAudioThread(this);
  } catch (const std::system_error&) {
    FThread = nullptr;
  } catch (const std::bad_alloc&) {
    FThread = nullptr;
  }
  if (FThread == nullptr) RaiseAudioError(0, "Can't create thread");
}

void TFAudio::StopThread() {
  if (FThread == nullptr) return;
  TAudioThread* thread = FThread;
  FThread = nullptr;
  try {
    thread->Stop();
  } catch (...) {
    TThread::Release(thread);
    throw;
  }
  TThread::Release(thread);
}

void TFAudio::ClearHeaders() {
  FHeaders[0] = WAVEHDR{};
  FHeaders[1] = WAVEHDR{};
  ResetRing();
}

void TFAudio::ResetRing() {
  FHeadersStart = 0;
  FHeadersSize = 0;
}

WAVEHDR* TFAudio::PushHeader() {
  if (RingFull()) return nullptr;
  WAVEHDR* header = &FHeaders[(FHeadersStart + FHeadersSize) % 2];
  ++FHeadersSize;
  return header;
}

void TFAudio::UndoPush() {
  if (FHeadersSize > 0) --FHeadersSize;
}

WAVEHDR* TFAudio::PopHeader() {
  WAVEHDR* header = PeekHeader();
  if (header != nullptr) {
    FHeadersStart = (FHeadersStart + 1) % 2;
    --FHeadersSize;
  }
  return header;
}

WAVEHDR* TFAudio::PeekHeader() { return RingEmpty() ? nullptr : &FHeaders[FHeadersStart]; }

void TFAudio::WriteProperties(TPropertyList& List, const std::string& Prefix) const {
  TComponent::WriteProperties(List, Prefix);
  if (FDataFormat != nullptr) FDataFormat->WriteProperties(List, Prefix + "DataFormat.");
}

bool TFAudio::ReadProperty(const std::string& Name, const std::string& Value) {
  static const std::string prefix = "DataFormat.";
  if (FDataFormat != nullptr && Name.compare(0, prefix.size(), prefix) == 0)
    return FDataFormat->ReadProperty(Name.substr(prefix.size()), Value);
  return TComponent::ReadProperty(Name, Value);
}

}  // namespace tonvale
