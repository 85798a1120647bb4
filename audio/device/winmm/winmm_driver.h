// SPDX-License-Identifier: MIT
#pragma once
// The driver over the system's own waveform audio (winmm): every device the system lists, by the
// system's number and name (the mapper's is WAVE_MAPPER_NAME), with the capabilities it reports.
// Full names are the system's endpoint names where the caps record cuts them short; the mapper
// stands for the system's preferred device. The default driver on Windows.
#include <memory>

#include "tonvale/wave_driver.h"

namespace tonvale {

std::shared_ptr<TWaveDriver> CreateWinmmDriver();

}  // namespace tonvale
