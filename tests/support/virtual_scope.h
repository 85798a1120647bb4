// SPDX-License-Identifier: MIT
#pragma once
// Makes a virtual driver the active waveform driver for the life of the scope.
#include <memory>

#include "tonvale/virtual_driver.h"

namespace tonvale {

class TVirtualScope {
 public:
  // A driver with no devices and a manual clock unless one is given.
  explicit TVirtualScope(std::shared_ptr<TVirtualDriver> Driver = std::make_shared<TVirtualDriver>());
  ~TVirtualScope();  // the default driver again
  TVirtualScope(const TVirtualScope&) = delete;
  TVirtualScope& operator=(const TVirtualScope&) = delete;

  TVirtualDriver& operator*() const { return *FDriver; }
  TVirtualDriver* operator->() const { return FDriver.get(); }
  const std::shared_ptr<TVirtualDriver>& Driver() const { return FDriver; }

 private:
  std::shared_ptr<TVirtualDriver> FDriver;
};

}  // namespace tonvale
