// SPDX-License-Identifier: MIT
#include "pipewire/pw_library.h"

#include <dlfcn.h>

#include <mutex>

namespace tonvale::pw {

namespace {

// Points Out at the function Name of Handle; false (Missing = Name) when it has none.
template <class TFunction>
bool Resolve(void* Handle, const char* Name, TFunction& Out, const char*& Missing) {
  void* f = dlsym(Handle, Name);
  if (f == nullptr) {
    Missing = Name;
    return false;
  }
  Out = reinterpret_cast<TFunction>(f);
  return true;
}

// Every entry of the table, named as the library names it.
#define TONVALE_PW_RESOLVE(f) Resolve(Handle, #f, Library.f, Missing)
bool ResolveAll(void* Handle, TPwLibrary& Library, const char*& Missing) {
  return TONVALE_PW_RESOLVE(pw_init) && TONVALE_PW_RESOLVE(pw_thread_loop_new) &&
         TONVALE_PW_RESOLVE(pw_thread_loop_destroy) && TONVALE_PW_RESOLVE(pw_thread_loop_start) &&
         TONVALE_PW_RESOLVE(pw_thread_loop_stop) && TONVALE_PW_RESOLVE(pw_thread_loop_get_loop) &&
         TONVALE_PW_RESOLVE(pw_thread_loop_lock) && TONVALE_PW_RESOLVE(pw_thread_loop_unlock) &&
         TONVALE_PW_RESOLVE(pw_thread_loop_signal) && TONVALE_PW_RESOLVE(pw_thread_loop_timed_wait) &&
         TONVALE_PW_RESOLVE(pw_context_new) && TONVALE_PW_RESOLVE(pw_context_destroy) &&
         TONVALE_PW_RESOLVE(pw_context_connect) && TONVALE_PW_RESOLVE(pw_core_disconnect) &&
         TONVALE_PW_RESOLVE(pw_proxy_add_object_listener) && TONVALE_PW_RESOLVE(pw_proxy_destroy) &&
         TONVALE_PW_RESOLVE(pw_properties_new) && TONVALE_PW_RESOLVE(pw_properties_free) &&
         TONVALE_PW_RESOLVE(pw_properties_set) && TONVALE_PW_RESOLVE(pw_properties_setf) &&
         TONVALE_PW_RESOLVE(pw_stream_new) && TONVALE_PW_RESOLVE(pw_stream_destroy) &&
         TONVALE_PW_RESOLVE(pw_stream_add_listener) && TONVALE_PW_RESOLVE(pw_stream_connect) &&
         TONVALE_PW_RESOLVE(pw_stream_set_active) && TONVALE_PW_RESOLVE(pw_stream_flush) &&
         TONVALE_PW_RESOLVE(pw_stream_get_time_n) &&
         TONVALE_PW_RESOLVE(pw_stream_update_properties) && TONVALE_PW_RESOLVE(pw_stream_dequeue_buffer) &&
         TONVALE_PW_RESOLVE(pw_stream_queue_buffer);
}
#undef TONVALE_PW_RESOLVE

// The outcome of the single load attempt: either Library is set, or Why holds the reason.
struct TLoaded {
  std::once_flag Once;
  std::unique_ptr<TPwLibrary> Library;
  std::string Why;
};

// Never destroyed: connections held by static objects (the active driver) close after every
// static of this file would have been.
TLoaded& Loaded() {
  static TLoaded* loaded = new TLoaded;
  return *loaded;
}

}  // namespace

std::unique_ptr<TPwLibrary> OpenPwLibrary(const char* File, std::string& Native) {
  // RTLD_NOW binds the library's own symbols here, so an unresolved one fails the load instead of
  // a later call. RTLD_LOCAL keeps its symbols out of other libraries' lookups.
  void* handle = dlopen(File, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears it, so the text is fetched once and kept.
    const char* why = dlerror();
    Native = std::string("PipeWire: the PipeWire library could not be loaded (") + (why != nullptr ? why : File) + ")";
    return nullptr;
  }
  auto library = std::make_unique<TPwLibrary>();
  const char* missing = nullptr;
  if (!ResolveAll(handle, *library, missing)) {
    Native = std::string("PipeWire: ") + File + " has no " + missing + " (a libpipewire-0.3 too old or not one)";
    dlclose(handle);
    return nullptr;
  }
  // The handle is deliberately not kept or closed: the table's pointers are valid only while the
  // library stays mapped.
  return library;
}

const TPwLibrary* LoadPipeWire(std::string& Native) {
  TLoaded& loaded = Loaded();
  // A failed load also counts as done, so it isn't retried. Concurrent callers wait here until the
  // attempt, pw_init included, has finished.
  std::call_once(loaded.Once, [&loaded] {
    loaded.Library = OpenPwLibrary(kPipeWireLibrary, loaded.Why);
    if (loaded.Library) loaded.Library->pw_init(nullptr, nullptr);
  });
  // Native is written only on failure; after a success the caller's text is untouched.
  if (!loaded.Library) Native = loaded.Why;
  return loaded.Library.get();
}

// Dereferences without a check, so calling it before a successful load is undefined behaviour.
const TPwLibrary& Pw() { return *Loaded().Library; }

}  // namespace tonvale::pw
