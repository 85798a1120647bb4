#pragma once
#include <memory>

#include "tonvale/wave_driver.h"

namespace tonvale {

// The driver over libasound: real devices, the sound servers and the user's own PCMs.
std::shared_ptr<TWaveDriver> CreateAlsaDriver();

}  // namespace tonvale
