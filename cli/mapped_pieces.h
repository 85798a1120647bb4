// SPDX-License-Identifier: MIT
#pragma once
// Pieces of a regular file mapped for reading in place, so that play lends the device the file's
// own pages and copies nothing on the way. Pieces are cut from windows of 2 MiB, each mapped
// once and unmapped once its pieces are given back and lending has gone past it (an unmapping
// interrupts every core the device thread ran on, so not one per piece): memory stays that of
// two windows whatever the length. A piece's pages are read in as it is lent, so the main
// thread waits for the disk, never the device thread.
//
// A file cut short under a mapping reads as zeros past its new end (the device plays silence
// there), which the piece's Unmap then tells (tonvale/platform/mapping.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tonvale/platform/mapping.h"

namespace tonvale::cli {

class TMappedPieces {
 public:
  // Pieces of the open file Fd (a HANDLE on Windows), which the caller keeps open while pieces
  // are mapped.
  explicit TMappedPieces(intptr_t Fd) : FFd(Fd) {}
  // Whether the system maps Fd at all (some network and user-space file systems do not).
  static bool CanMap(intptr_t Fd) { return mapping::CanMap(Fd); }
  ~TMappedPieces();
  TMappedPieces(const TMappedPieces&) = delete;
  TMappedPieces& operator=(const TMappedPieces&) = delete;

  // Size bytes of the file from Offset, mapped read-only; nullptr with errno set when the system
  // maps nothing (no memory or address space left, too many windows are mapped, or on Windows
  // bytes past the file's end).
  const uint8_t* Map(int64_t Offset, size_t Size);
  // True for a pointer that Map returned and that is still mapped.
  bool Holds(const void* Data) const;
  // The file offset just past the piece that Map returned as Data.
  int64_t End(const void* Data) const;
  // Unmaps the piece that Map returned as Data. True when the whole piece was still in the file:
  // no page of it was found past the file's end, and the file still reaches the piece's end.
  bool Unmap(const void* Data);
  size_t Out() const { return FPieces.size(); }

 private:
  struct TWindow {
    mapping::TView View;
    int64_t Start, End;  // the file's bytes it maps
    int Pieces = 0;      // lent and not given back
  };
  struct TPiece {
    const uint8_t* Data;
    int64_t End;  // file offset just past the piece
    size_t Window;
  };
  void Release(size_t Window);
  intptr_t FFd;
  std::vector<TWindow> FWindows;  // in file order; the last is the one pieces are cut from
  std::vector<TPiece> FPieces;
};

}  // namespace tonvale::cli
