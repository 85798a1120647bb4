#pragma once
// Per-channel volume of PipeWire output, applied to the server's buffer after the copy.
#include "alsa/alsa_gain.h"

namespace tonvale::pw {

using alsa::ApplyGain;

}  // namespace tonvale::pw
