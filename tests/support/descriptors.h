// SPDX-License-Identifier: MIT
#pragma once
// The process's open file descriptors, for leak checks.
#include <dirent.h>

#include <cstddef>

namespace tonvale::test {

inline size_t OpenDescriptorCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n > 3 ? n - 3 : 0;  // not ".", ".." and the directory's own descriptor
}

}  // namespace tonvale::test
