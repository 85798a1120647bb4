// SPDX-License-Identifier: MIT
#pragma once
// Pieces of a regular file mapped for reading in place, so that play lends the device the file's
// own pages and copies nothing on the way. Pieces are cut from windows of 2 MiB, each mapped
// once and unmapped once its pieces are given back and lending has gone past it (an unmapping
// interrupts every core the device thread ran on, so not one per piece): memory stays that of
// two windows whatever the length. A piece's pages are read in as it is lent, so the main
// thread waits for the disk, never the device thread.
//
// A file cut short under a mapping would make the next touch of a page past its new end raise
// SIGBUS in whichever thread touched it. A handler installed with the first piece maps zeros over
// such a page instead (the device plays silence there) and notes it; a SIGBUS anywhere else gets
// the action SIGBUS had before (by default, the end of the program).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvale::cli {

class TMappedPieces {
 public:
  // Pieces of the open file Fd, which the caller keeps open while pieces are mapped.
  explicit TMappedPieces(int Fd) : FFd(Fd) {}
  // Whether the system maps Fd at all (some network and user-space file systems do not).
  static bool CanMap(int Fd);
  ~TMappedPieces();
  TMappedPieces(const TMappedPieces&) = delete;
  TMappedPieces& operator=(const TMappedPieces&) = delete;

  // Size bytes of the file from Offset, mapped read-only; nullptr with errno set when the system
  // maps nothing (no memory or address space left, or too many windows are mapped).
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
    uint8_t* Map;
    int64_t Start, End;  // the file's bytes it maps
    int Slot;            // in the table the SIGBUS handler reads
    int Pieces = 0;      // lent and not given back
  };
  struct TPiece {
    const uint8_t* Data;
    int64_t End;  // file offset just past the piece
    size_t Window;
  };
  void Release(size_t Window);
  int FFd;
  std::vector<TWindow> FWindows;  // in file order; the last is the one pieces are cut from
  std::vector<TPiece> FPieces;
};

}  // namespace tonvale::cli
