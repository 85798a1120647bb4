// SPDX-License-Identifier: MIT
#include "tonvale/platform/mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>

namespace tonvale::mapping {
namespace {

// The mapped views as the SIGBUS handler sees them: written by their owners, read by the handler
// in any thread. A slot is free while Begin is 0.
struct TSlot {
  std::atomic<uintptr_t> Begin{0}, End{0};
  std::atomic<bool> Zeroed{false};
};
constexpr int kSlots = 16;
TSlot Slots[kSlots];
std::mutex SlotsMutex;
uintptr_t PageSize = 4096;
struct sigaction Previous {};

void OnSigbus(int, siginfo_t* Info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(Info->si_addr);
  if (Info->si_code > 0) {  // raised by a touch of memory, not sent
    for (TSlot& s : Slots) {
      const uintptr_t begin = s.Begin.load(std::memory_order_acquire);
      if (begin == 0 || address < begin || address >= s.End.load(std::memory_order_acquire)) continue;
      // Zeros over the page that is no longer in the file; the touch is then made again.
      void* page = reinterpret_cast<void*>(address & ~(PageSize - 1));
      if (mmap(page, PageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
      s.Zeroed.store(true, std::memory_order_relaxed);
      return;
    }
  }
  // Not a view's: what SIGBUS did before, when the touch is made again (or, for a signal that
  // was sent, once this handler returns).
  sigaction(SIGBUS, &Previous, nullptr);
  if (Info->si_code <= 0) raise(SIGBUS);
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    PageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnSigbus;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &Previous);
  });
}

TSlot* FreeSlot() {
  TSlot* const slot = std::find_if(std::begin(Slots), std::end(Slots),
                                   [](const TSlot& s) { return s.Begin.load(std::memory_order_relaxed) == 0; });
  return slot == std::end(Slots) ? nullptr : slot;
}

}  // namespace

size_t Granularity() {
  InstallHandler();
  return PageSize;
}

bool CanMap(intptr_t File) {
  void* const map = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, static_cast<int>(File), 0);
  if (map == MAP_FAILED) return false;
  munmap(map, 1);
  return true;
}

bool Map(intptr_t File, int64_t Offset, size_t Size, TView& View) {
  InstallHandler();
  std::lock_guard lock(SlotsMutex);
  TSlot* const slot = FreeSlot();
  if (slot == nullptr) {
    errno = ENOMEM;
    return false;
  }
  // Past the file's end the view maps nothing yet; a file that grows fills it.
  void* const map = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, static_cast<int>(File), Offset);
  if (map == MAP_FAILED) return false;
  slot->Zeroed.store(false, std::memory_order_relaxed);
  slot->End.store(reinterpret_cast<uintptr_t>(map) + Size, std::memory_order_release);
  slot->Begin.store(reinterpret_cast<uintptr_t>(map), std::memory_order_release);
  View = {static_cast<uint8_t*>(map), Size, static_cast<int>(slot - std::begin(Slots))};
  return true;
}

void Unmap(TView& View) {
  if (View.Data == nullptr) return;
  Slots[View.Slot].Begin.store(0, std::memory_order_release);
  munmap(View.Data, View.Size);
  View = {};
}

bool Truncated(const TView& View) {
  return View.Slot >= 0 && Slots[View.Slot].Zeroed.load(std::memory_order_relaxed);
}

void Prefault(const void* Data, size_t Size) {
#ifdef MADV_POPULATE_READ
  // A kernel without it leaves the pages to the first touch.
  const auto first = reinterpret_cast<uintptr_t>(Data) & ~(PageSize - 1);
  madvise(reinterpret_cast<void*>(first), reinterpret_cast<uintptr_t>(Data) + Size - first, MADV_POPULATE_READ);
#else
  (void)Data, (void)Size;
#endif
}

}  // namespace tonvale::mapping
