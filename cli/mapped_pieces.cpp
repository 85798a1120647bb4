// SPDX-License-Identifier: MIT
#include "mapped_pieces.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace tonvale::cli {
namespace {

// The mapped pieces as the SIGBUS handler sees them: written by the main thread only, read by
// the handler in any thread. A slot is free while Begin is 0.
struct TSlot {
  std::atomic<uintptr_t> Begin{0}, End{0};
  std::atomic<bool> Zeroed{false};
};
constexpr int kSlots = 16;
constexpr int64_t kWindow = 2 << 20;  // as small as two pieces: more unmaps cost nothing measurable, more memory does
TSlot Slots[kSlots];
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
  // Not a piece's: what SIGBUS did before, when the touch is made again (or, for a signal that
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

}  // namespace

TMappedPieces::~TMappedPieces() {
  FPieces.clear();
  for (TWindow& w : FWindows) w.Pieces = 0;
  while (!FWindows.empty()) Release(0);
}

bool TMappedPieces::CanMap(int Fd) {
  void* const map = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, Fd, 0);
  if (map == MAP_FAILED) return false;
  munmap(map, 1);
  return true;
}

const uint8_t* TMappedPieces::Map(int64_t Offset, size_t Size) {
  InstallHandler();
  if (Size == 0 || Offset < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int64_t end = Offset + static_cast<int64_t>(Size);
  if (FWindows.empty() || Offset < FWindows.back().Start || end > FWindows.back().End) {
    TSlot* const slot = std::find_if(std::begin(Slots), std::end(Slots), [](const TSlot& s) {
      return s.Begin.load(std::memory_order_relaxed) == 0;
    });
    if (slot == std::end(Slots)) {
      errno = ENOMEM;
      return nullptr;
    }
    const auto page = static_cast<int64_t>(PageSize);
    const int64_t start = Offset / page * page;
    const int64_t size = std::max<int64_t>(kWindow, (end - start + page - 1) / page * page);
    // Read-only: a driver only reads what it plays. Past the file's end the window maps nothing
    // yet; a file that grows fills it.
    void* const map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, FFd, start);
    if (map == MAP_FAILED) return nullptr;
    slot->Zeroed.store(false, std::memory_order_relaxed);
    slot->End.store(reinterpret_cast<uintptr_t>(map) + static_cast<uintptr_t>(size), std::memory_order_release);
    slot->Begin.store(reinterpret_cast<uintptr_t>(map), std::memory_order_release);
    FWindows.push_back({static_cast<uint8_t*>(map), start, start + size, static_cast<int>(slot - std::begin(Slots))});
    // The window pieces were cut from before, once nothing of it is lent.
    if (FWindows.size() > 1 && FWindows[FWindows.size() - 2].Pieces == 0) Release(FWindows.size() - 2);
  }
  TWindow& window = FWindows.back();
  const uint8_t* const data = window.Map + (Offset - window.Start);
#ifdef MADV_POPULATE_READ
  // The pages in now (a kernel without it leaves them to the first touch).
  const auto first = reinterpret_cast<uintptr_t>(data) & ~(PageSize - 1);
  madvise(reinterpret_cast<void*>(first), reinterpret_cast<uintptr_t>(data) + Size - first, MADV_POPULATE_READ);
#endif
  ++window.Pieces;
  FPieces.push_back({data, end, FWindows.size() - 1});
  return data;
}

bool TMappedPieces::Holds(const void* Data) const {
  return std::any_of(FPieces.begin(), FPieces.end(), [&](const TPiece& p) { return p.Data == Data; });
}

int64_t TMappedPieces::End(const void* Data) const {
  for (const TPiece& p : FPieces)
    if (p.Data == Data) return p.End;
  return 0;
}

bool TMappedPieces::Unmap(const void* Data) {
  const auto piece = std::find_if(FPieces.begin(), FPieces.end(), [&](const TPiece& p) { return p.Data == Data; });
  if (piece == FPieces.end()) return false;
  const int64_t end = piece->End;
  const size_t index = piece->Window;
  FPieces.erase(piece);
  const bool zeroed = Slots[FWindows[index].Slot].Zeroed.load(std::memory_order_relaxed);
  if (--FWindows[index].Pieces == 0 && index + 1 < FWindows.size()) Release(index);
  struct stat st {};
  return !zeroed && fstat(FFd, &st) == 0 && st.st_size >= end;
}

// Unmaps window Index, which lends nothing now.
void TMappedPieces::Release(size_t Index) {
  const TWindow w = FWindows[Index];
  Slots[w.Slot].Begin.store(0, std::memory_order_release);
  munmap(w.Map, static_cast<size_t>(w.End - w.Start));
  FWindows.erase(FWindows.begin() + static_cast<std::ptrdiff_t>(Index));
  for (TPiece& p : FPieces)
    if (p.Window > Index) --p.Window;
}

}  // namespace tonvale::cli
