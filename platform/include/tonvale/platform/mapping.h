// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Read-only views of a file's bytes (mmap on POSIX, MapViewOfFile on Windows). A file cut short
/// under a view reads as zeros past its new end, which Truncated then tells (POSIX: a SIGBUS
/// handler installed with the first view maps zeros over the page; a SIGBUS elsewhere keeps the
/// action it had before). Windows refuses to cut a file short while a view of it is mapped.
#include <cstddef>
#include <cstdint>

#include "tonvale/platform/export.h"

namespace tonvale::mapping {

/// A mapped view.
struct TView {
  uint8_t* Data = nullptr;  ///< the first byte mapped; nullptr when none is
  size_t Size = 0;          ///< bytes mapped
  int Slot = -1;            ///< the view's place in the table the truncation guard reads
};

/// What a view's offset must be a multiple of (the page size; 64 KiB on Windows).
TONVALE_API size_t Granularity();
/// Whether the system maps File (a descriptor, or a HANDLE on Windows) at all.
TONVALE_API bool CanMap(intptr_t File);
/// Maps Size bytes of File from Offset (a multiple of Granularity()) for reading into View. On
/// Windows a view ends at the file's end. False with errno set when nothing is mapped (no memory,
/// no address space, or the table's 16 views are in use).
TONVALE_API bool Map(intptr_t File, int64_t Offset, size_t Size, TView& View);
/// Unmaps View (nothing for a view that is not mapped).
TONVALE_API void Unmap(TView& View);
/// True once a page of View was found past the file's end and read as zeros.
TONVALE_API bool Truncated(const TView& View);
/// Asks the system to read Size bytes at Data in now (only advice).
TONVALE_API void Prefault(const void* Data, size_t Size);

}  // namespace tonvale::mapping
