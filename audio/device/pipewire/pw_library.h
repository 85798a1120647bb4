// SPDX-License-Identifier: MIT
#pragma once
// libpipewire, opened on first use rather than linked: a program that never talks to a PipeWire
// server (one on ALSA, one with no server running) never maps it or what it pulls in. The driver
// calls the library only through this table of its functions, each resolved by name when the
// library is opened (the headers give the types; the functions without a symbol of their own,
// the method macros over a proxy's interface, need no entry).
//
// Threads: LoadPipeWire may be called from any thread; the table never changes once loaded.
#include <pipewire/pipewire.h>

#include <memory>
#include <string>

namespace tonvale::pw {

// The library's file as the dynamic linker finds it (its soname).
inline constexpr const char* kPipeWireLibrary = "libpipewire-0.3.so.0";

struct TPwLibrary {
  decltype(&::pw_init) pw_init = nullptr;
  decltype(&::pw_thread_loop_new) pw_thread_loop_new = nullptr;
  decltype(&::pw_thread_loop_destroy) pw_thread_loop_destroy = nullptr;
  decltype(&::pw_thread_loop_start) pw_thread_loop_start = nullptr;
  decltype(&::pw_thread_loop_stop) pw_thread_loop_stop = nullptr;
  decltype(&::pw_thread_loop_get_loop) pw_thread_loop_get_loop = nullptr;
  decltype(&::pw_thread_loop_lock) pw_thread_loop_lock = nullptr;
  decltype(&::pw_thread_loop_unlock) pw_thread_loop_unlock = nullptr;
  decltype(&::pw_thread_loop_signal) pw_thread_loop_signal = nullptr;
  decltype(&::pw_thread_loop_timed_wait) pw_thread_loop_timed_wait = nullptr;
  decltype(&::pw_context_new) pw_context_new = nullptr;
  decltype(&::pw_context_destroy) pw_context_destroy = nullptr;
  decltype(&::pw_context_connect) pw_context_connect = nullptr;
  decltype(&::pw_core_disconnect) pw_core_disconnect = nullptr;
  decltype(&::pw_proxy_add_object_listener) pw_proxy_add_object_listener = nullptr;
  decltype(&::pw_proxy_destroy) pw_proxy_destroy = nullptr;
  decltype(&::pw_properties_new) pw_properties_new = nullptr;
  decltype(&::pw_properties_free) pw_properties_free = nullptr;
  decltype(&::pw_properties_set) pw_properties_set = nullptr;
  decltype(&::pw_properties_setf) pw_properties_setf = nullptr;
  decltype(&::pw_stream_new) pw_stream_new = nullptr;
  decltype(&::pw_stream_destroy) pw_stream_destroy = nullptr;
  decltype(&::pw_stream_add_listener) pw_stream_add_listener = nullptr;
  decltype(&::pw_stream_connect) pw_stream_connect = nullptr;
  decltype(&::pw_stream_set_active) pw_stream_set_active = nullptr;
  decltype(&::pw_stream_flush) pw_stream_flush = nullptr;
  decltype(&::pw_stream_get_time_n) pw_stream_get_time_n = nullptr;
  decltype(&::pw_stream_update_properties) pw_stream_update_properties = nullptr;
  decltype(&::pw_stream_dequeue_buffer) pw_stream_dequeue_buffer = nullptr;
  decltype(&::pw_stream_queue_buffer) pw_stream_queue_buffer = nullptr;
};

// Opens File (a name the dynamic linker looks up, or a path) and resolves every function of the
// table; it stays open for the rest of the process. Null when File cannot be opened or lacks a
// function, with Native saying which ("PipeWire: ...").
std::unique_ptr<TPwLibrary> OpenPwLibrary(const char* File, std::string& Native);

// The process's libpipewire, opened and initialised (pw_init) at the first call. Null when it
// cannot be loaded, at this and every later call, with Native saying why.
const TPwLibrary* LoadPipeWire(std::string& Native);

// The loaded library: only once LoadPipeWire succeeded (every caller holds a connection, which
// is made only then).
const TPwLibrary& Pw();

}  // namespace tonvale::pw
