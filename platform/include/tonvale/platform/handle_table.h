// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// A thread-safe table from handles to shared objects. Handles count up and are never reused, so
/// a stale handle can never reach a newer object. The lock is held only inside these calls, and
/// lookups share it: threads that signal and wait on one event at once do not queue for it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tonvale {

/// Handles to shared objects of type T; every call may come from any thread.
template <typename T>
class THandleTable {
 public:
  /// Handles First, First + Step, First + 2 * Step, ...
  THandleTable(intptr_t First, intptr_t Step) : FNext(First), FStep(Step) {}

  /// Adds Object under a new handle, which it returns.
  intptr_t Add(std::shared_ptr<T> Object) {
    std::lock_guard lock(FMutex);
    const intptr_t handle = FNext;
    FNext += FStep;
    FObjects.emplace(handle, std::move(Object));
    return handle;
  }
  /// The object under Handle, or nullptr when there is none.
  std::shared_ptr<T> Find(intptr_t Handle) const {
    std::shared_lock lock(FMutex);
    auto it = FObjects.find(Handle);
    return it == FObjects.end() ? nullptr : it->second;
  }
  /// Removes the object under Handle; false when there was none.
  bool Remove(intptr_t Handle) {
    std::lock_guard lock(FMutex);
    return FObjects.erase(Handle) != 0;
  }
  /// The number of objects in the table.
  size_t Count() const {
    std::shared_lock lock(FMutex);
    return FObjects.size();
  }

 private:
  mutable std::shared_mutex FMutex;
  intptr_t FNext;
  const intptr_t FStep;
  std::unordered_map<intptr_t, std::shared_ptr<T>> FObjects;
};

}  // namespace tonvale
