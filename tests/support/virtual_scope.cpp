// SPDX-License-Identifier: MIT
#include "virtual_scope.h"

namespace tonvale {

TVirtualScope::TVirtualScope(std::shared_ptr<TVirtualDriver> Driver) : FDriver(std::move(Driver)) {
  SetActiveWaveDriver(FDriver);
}

// Null selects the default driver, so an enclosing scope's driver is not restored.
TVirtualScope::~TVirtualScope() { SetActiveWaveDriver(nullptr); }

}  // namespace tonvale
