// SPDX-License-Identifier: MIT
#pragma once
// What the driver table and the device-change events tell each other.
#include "tonvale/wave_driver.h"

namespace tonvale {

// Whether Driver is the active one (it never chooses the default: before that, none is).
bool IsActiveWaveDriver(const TWaveDriver* Driver);
// Main thread or any: the active driver was set; a handler, if any, hears of everything.
void ActiveWaveDriverChanged();

}  // namespace tonvale
