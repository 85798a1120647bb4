// SPDX-License-Identifier: MIT
#pragma once
// What the system's device API says of its waveform devices: the endpoint's own name, which the
// caps record cuts at MAXPNAMELEN - 1 units, and the device the mapper stands for.
#include <string>

#include "winmm/winmm_family.h"

namespace tonvale::winmm {

// The friendly name of the endpoint behind device number Device; empty where the system gives
// none (no endpoint id for the number, COM not to be had on the calling thread, no such property,
// no memory). Any thread; COM is set up on it for the call only where it was not.
std::u16string EndpointName(const TWinmmFamily& Family, UINT Device) noexcept;

// The device number the mapper plays to or records from now; false where the system names none.
bool PreferredDevice(const TWinmmFamily& Family, UINT& Device);

}  // namespace tonvale::winmm
