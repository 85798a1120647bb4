// SPDX-License-Identifier: MIT
#pragma once
// Input on PipeWire. Each cycle the process callback copies what the server captured into the
// lent buffers, oldest first; with no buffer lent (or none left) it goes into a ring holding at
// least two seconds, which later cycles (and Stop) move into the buffers before anything newer.
// A full ring is an overrun, counted with the frames lost; so are the frames of a cycle that the
// stream's converter could not carry (pw_capture_loss.h). The position is the bytes delivered
// into buffers. The stream is inactive until Start and again after Stop and Reset.
#include <memory>

#include "pipewire/pw_stream.h"

namespace tonvale::pw {

std::unique_ptr<TPwStream> MakePwInput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target,
                                       const WAVEFORMATEX& Format, TWaveCallback Callback);

}  // namespace tonvale::pw
