// SPDX-License-Identifier: MIT
#include "mapped_pieces.h"

#include <algorithm>
#include <cerrno>

#include "tonvale/platform/console.h"

namespace tonvale::cli {
namespace {

constexpr int64_t kWindow = 2 << 20;  // as small as two pieces: more unmaps cost nothing measurable, more memory does

}  // namespace

TMappedPieces::~TMappedPieces() {
  FPieces.clear();
  for (TWindow& w : FWindows) w.Pieces = 0;
  while (!FWindows.empty()) Release(0);
}

const uint8_t* TMappedPieces::Map(int64_t Offset, size_t Size) {
  if (Size == 0 || Offset < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int64_t end = Offset + static_cast<int64_t>(Size);
  if (FWindows.empty() || Offset < FWindows.back().Start || end > FWindows.back().End) {
    const auto grain = static_cast<int64_t>(mapping::Granularity());
    const int64_t start = Offset / grain * grain;
    const int64_t size = std::max<int64_t>(kWindow, (end - start + grain - 1) / grain * grain);
    // Read-only: a driver only reads what it plays.
    mapping::TView view;
    if (!mapping::Map(FFd, start, static_cast<size_t>(size), view)) return nullptr;
    FWindows.push_back({view, start, start + static_cast<int64_t>(view.Size)});
    // The window pieces were cut from before, once nothing of it is lent.
    if (FWindows.size() > 1 && FWindows[FWindows.size() - 2].Pieces == 0) Release(FWindows.size() - 2);
    if (end > FWindows.back().End) {
      errno = EINVAL;
      return nullptr;
    }
  }
  TWindow& window = FWindows.back();
  const uint8_t* const data = window.View.Data + (Offset - window.Start);
  // The pages in now, so the device thread never waits for the disk.
  mapping::Prefault(data, Size);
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
  const bool zeroed = mapping::Truncated(FWindows[index].View);
  if (--FWindows[index].Pieces == 0 && index + 1 < FWindows.size()) Release(index);
  return !zeroed && console::FileLength(FFd) >= end;
}

// Unmaps window Index, which lends nothing now.
void TMappedPieces::Release(size_t Index) {
  mapping::Unmap(FWindows[Index].View);
  FWindows.erase(FWindows.begin() + static_cast<std::ptrdiff_t>(Index));
  for (TPiece& p : FPieces)
    if (p.Window > Index) --p.Window;
}

}  // namespace tonvale::cli
