#pragma once
// A thread-safe table from handles to shared objects. Handles count up and are never reused, so
// a stale handle can never reach a newer object. The lock is held only inside these calls.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tonvale {

template <typename T>
class THandleTable {
 public:
  THandleTable(intptr_t First, intptr_t Step) : FNext(First), FStep(Step) {}

  intptr_t Add(std::shared_ptr<T> Object) {
    std::lock_guard lock(FMutex);
    const intptr_t handle = FNext;
    FNext += FStep;
    FObjects.emplace(handle, std::move(Object));
    return handle;
  }
  std::shared_ptr<T> Find(intptr_t Handle) const {
    std::lock_guard lock(FMutex);
    auto it = FObjects.find(Handle);
    return it == FObjects.end() ? nullptr : it->second;
  }
  bool Remove(intptr_t Handle) {
    std::lock_guard lock(FMutex);
    return FObjects.erase(Handle) != 0;
  }
  size_t Count() const {
    std::lock_guard lock(FMutex);
    return FObjects.size();
  }

 private:
  mutable std::mutex FMutex;
  intptr_t FNext;
  const intptr_t FStep;
  std::unordered_map<intptr_t, std::shared_ptr<T>> FObjects;
};

}  // namespace tonvale
