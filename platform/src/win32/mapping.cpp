// SPDX-License-Identifier: MIT
#include "tonvale/platform/mapping.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "win32/win32_text.h"

namespace tonvale::mapping {
namespace {

::HANDLE AsHandle(intptr_t File) { return reinterpret_cast<::HANDLE>(File); }

int64_t FileSize(intptr_t File) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(AsHandle(File), &size) ? size.QuadPart : -1;
}

}  // namespace

size_t Granularity() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

bool CanMap(intptr_t File) {
  ::HANDLE mapping = CreateFileMappingW(AsHandle(File), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  ::CloseHandle(mapping);
  return true;
}

bool Map(intptr_t File, int64_t Offset, size_t Size, TView& View) {
  // A view may not reach past the file's end.
  const int64_t length = FileSize(File);
  if (length <= Offset) {
    errno = EINVAL;
    return false;
  }
  const size_t size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Size), length - Offset));
  ::HANDLE mapping = CreateFileMappingW(AsHandle(File), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    errno = win32::ErrnoOf(::GetLastError());
    return false;
  }
  const auto offset = static_cast<uint64_t>(Offset);
  void* const data = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                   static_cast<DWORD>(offset), size);
  const DWORD error = ::GetLastError();
  ::CloseHandle(mapping);  // the view keeps the mapping
  if (data == nullptr) {
    errno = win32::ErrnoOf(error);
    return false;
  }
  View = {static_cast<uint8_t*>(data), size, -1};
  return true;
}

void Unmap(TView& View) {
  if (View.Data != nullptr) UnmapViewOfFile(View.Data);
  View = {};
}

bool Truncated(const TView&) { return false; }

void Prefault(const void* Data, size_t Size) {
  WIN32_MEMORY_RANGE_ENTRY range{const_cast<void*>(Data), Size};
  (void)PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
}

}  // namespace tonvale::mapping
